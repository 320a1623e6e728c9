/*
 * Lays out a USB device tree once under the scratch folder, then rewrites its attribute files for
 * each input. instance() makes the folders, the fixed attributes and the bus links; write() pairs
 * field i of the input with entry i of kAttributes. The object is const, but the files behind it
 * are shared by all callers and hold what the last write() left. Before the first write() none of
 * the table's files exist.
 */
#include "sysfstree.h"

#include "fuzzsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>

#include <iterator>

namespace fuzz {

// The order is the input format: moving or inserting an entry sends the later fields of existing
// seeds to other files. The descriptors stay last because their bytes may happen to contain a
// separator, which is not cut there.
const SysfsTree::Attribute SysfsTree::kAttributes[] = {
    {"3-1.4", "idVendor"},
    {"3-1.4", "idProduct"},
    {"3-1.4", "bcdDevice"},
    {"3-1.4", "bDeviceClass"},
    {"3-1.4", "bDeviceSubClass"},
    {"3-1.4", "busnum"},
    {"3-1.4", "devnum"},
    {"3-1.4", "devpath"},
    {"3-1.4", "speed"},
    {"3-1.4", "bMaxPower"},
    {"3-1.4", "manufacturer"},
    {"3-1.4", "product"},
    {"3-1.4", "serial"},
    {"3-1.4/3-1.4:1.0", "bInterfaceClass"},
    {"3-1.4/3-1.4:1.0", "bInterfaceSubClass"},
    {"3-1.4/3-1.4:1.0", "bInterfaceProtocol"},
    {"3-1.4/3-1.4:1.0", "bInterfaceNumber"},
    {"3-1.4/3-1.4:1.0", "bAlternateSetting"},
    {"3-1.4/3-1.4:1.0/video4linux/video0", "index"},
    {"3-1.4/3-1.4:1.0/video4linux/video0", "dev"},
    {"3-1.4/3-1.4:1.1", "bInterfaceClass"},
    {"3-1.4/3-1.4:1.1", "bInterfaceSubClass"},
    {"3-1.4/3-1.4:1.1", "bInterfaceNumber"},
    {"3-1.4/3-1.4:1.3", "bInterfaceClass"},
    {"3-1.4/3-1.4:1.3", "bInterfaceSubClass"},
    {"3-1.4/3-1.4:1.3", "bInterfaceNumber"},
    {"3-1.4/3-1.4:1.3/0003:7C1A:4074.0001/hidraw/hidraw0", "dev"},
    {"", "idVendor"},
    {"", "bDeviceClass"},
    {"", "bDeviceSubClass"},
    {"", "bcdDevice"},
    {"", "busnum"},
    {"", "devpath"},
    {"3-1.4", "descriptors"},
};
// Computed here because the header declares the array without its length.
const int SysfsTree::kAttributeCount = int(std::size(SysfsTree::kAttributes));

namespace {

void makeFolder(const QString& path)
{
    FUZZ_CHECK(QDir().mkpath(path));
}

void makeLink(const QString& target, const QString& name)
{
    FUZZ_CHECK(QFile::link(target, name));
}

QString below(const QString& folder, const char* relative)
{
    const QString path = QLatin1String(relative);
    return path.isEmpty() ? folder : folder + QLatin1Char('/') + path;
}

} // namespace

const SysfsTree& SysfsTree::instance()
{
    static const SysfsTree made = [] {
        SysfsTree tree;
        makeFolder(scratchFolder() + QStringLiteral("/sys"));
        // canonicalFilePath() returns an empty string for a path that does not exist, so the
        // folder is made first. Resolving it matters when the temporary folder is itself reached
        // through a link: paths built from root then match those found by resolving the bus links.
        tree.root = QFileInfo(scratchFolder() + QStringLiteral("/sys")).canonicalFilePath();
        const QString rootHub = tree.root + QStringLiteral("/devices/pci0000:00/0000:00:14.0/usb3");
        tree.hub = rootHub + QStringLiteral("/3-1");
        tree.device = tree.hub + QStringLiteral("/3-1.4");
        tree.videoControl = tree.device + QStringLiteral("/3-1.4:1.0");
        tree.videoNode = tree.videoControl + QStringLiteral("/video4linux/video0");
        tree.hidInterface = tree.device + QStringLiteral("/3-1.4:1.3");
        tree.hidrawNode = tree.hidInterface + QStringLiteral("/0003:7C1A:4074.0001/hidraw/hidraw0");
        // Folders repeat in the table, which mkpath accepts. It also makes the parents, so the
        // root hub's folder exists before its attributes are written below.
        for (const Attribute& attribute : kAttributes)
            makeFolder(below(tree.hub, attribute.folder));
        // This second video node is not in the table, so its files stay the same for every input.
        const QString metadataNode = tree.videoControl + QStringLiteral("/video4linux/video1");
        makeFolder(metadataNode);
        writeFile(metadataNode + QStringLiteral("/index"), "1\n");
        writeFile(metadataNode + QStringLiteral("/dev"), "81:1\n");

        const QList<QPair<const char*, QByteArray>> rootHubAttributes = {
            {"idVendor", "1d6b\n"},
            {"idProduct", "0003\n"},
            {"bDeviceClass", "09\n"},
            {"bDeviceSubClass", "00\n"},
            {"bcdDevice", "0601\n"},
            {"busnum", "3\n"},
            {"devnum", "1\n"},
            {"devpath", "0\n"},
            {"speed", "5000\n"},
            {"product", "xHCI Host Controller\n"},
            {"manufacturer", "Linux 6.1.0 xhci-hcd\n"},
            {"serial", "0000:00:14.0\n"},
        };
        for (const auto& [name, value] : rootHubAttributes)
            writeFile(rootHub + QLatin1Char('/') + QLatin1String(name), value);

        const QString links = tree.root + QStringLiteral("/bus/usb/devices");
        makeFolder(links);
        // Each link takes the last part of its folder's path as its name, such as usb3, 3-1 or
        // 3-1.4:1.0. The folders all exist by now, so no link dangles.
        for (const QString& folder : {rootHub, tree.hub, tree.device, tree.videoControl,
                                      tree.device + QStringLiteral("/3-1.4:1.1"), tree.hidInterface})
            makeLink(folder, links + QLatin1Char('/') + QFileInfo(folder).fileName());
        return tree;
    }();
    return made;
}

QSet<QString> SysfsTree::write(const uint8_t* data, size_t size) const
{
    const QList<QByteArray> values = fields(data, size, kAttributeCount);
    QSet<QString> written;
    for (int i = 0; i < kAttributeCount; ++i) {
        const QString path = below(hub, kAttributes[i].folder) + QLatin1Char('/') + QLatin1String(kAttributes[i].name);
        // An input of two fields writes idVendor and idProduct of 3-1.4 and removes every other
        // file of the table, so nothing remains from the previous input. An empty field is not a
        // missing one: it leaves a file of zero bytes.
        if (i < values.size()) {
            writeFile(path, values.at(i));
            // For the hub itself the folder is empty, so its keys begin with a slash, as in
            // "/idVendor".
            written.insert(QLatin1String(kAttributes[i].folder) + QLatin1Char('/')
                           + QLatin1String(kAttributes[i].name));
        } else {
            QFile::remove(path);
        }
    }
    return written;
}

} // namespace fuzz
