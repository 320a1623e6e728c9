// What the seeded random run of tst_emulatedviewdevice keeps of the program between its looks: the writes each device
// took, and the views opened for a device with when they were seen shown and closed. Nothing here talks to the
// program: the run hands it what it read.
#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <utility>

namespace viewrun {

// The writes a device took, by content. A device's report lists its own writes before its camera part's, each part's
// in order: a new write of the bar comes before its camera's older ones, so a place in the report says nothing. A line
// seen n times before is new only past its n-th time, wherever the report puts it.
class WriteLedger
{
public:
    // The lines of `report` (all the device took so far) beyond those seen in its earlier reports; taken as seen.
    QStringList takeNew(const QString& device, const QStringList& report)
    {
        QMap<QString, int>& seen = m_seen[device];
        QMap<QString, int> counted;
        QStringList fresh;
        for (const QString& line : report) {
            if (++counted[line] > seen.value(line))
                fresh.append(line);
        }
        for (auto it = counted.cbegin(); it != counted.cend(); ++it)
            seen[it.key()] = qMax(seen.value(it.key()), it.value());
        return fresh;
    }

private:
    QMap<QString, QMap<QString, int>> m_seen;
};

// The views opened for a device, each with the dialog that shows it. A view that shows a while after its opener (the
// fencing dialog reads its camera first) is open from the press on: it closes once it has been seen shown and is no
// longer shown, or, never seen shown, once the run gives up waiting for it (closeUnshown).
class OpenedViews
{
public:
    // How many looks after its view closed a device's last writes of it may come.
    static constexpr int kLateLooks = 5;

    struct View
    {
        QString kind;   // the kind of write it makes
        QString owner;  // the device it was opened for
        // The devices of the owner's product and serial number that took its place where nothing the bus gave told
        // them apart from it (SharedSerials::takesPlace): the view follows them as the owner moved.
        QSet<QString> followed;
        QString dialog; // the object name of the dialog that shows it; "" for a field of the window
        bool shown = false;
        int closedAtLook = -1;
    };

    // A view opened (its opener pressed, its field taken) for `owner`.
    void open(const QString& kind, const QString& owner, const QString& dialog)
    {
        m_views.append({kind, owner, {}, dialog, dialog.isEmpty(), -1});
    }

    // `twin` took the place of `held` as the bus tells it: every view that may still write to `held` (as allows()
    // tells) follows it too.
    void follow(const QString& held, const QString& twin)
    {
        for (View& view : m_views) {
            if (live(view) && (view.owner == held || view.followed.contains(held)))
                view.followed.insert(twin);
        }
    }

    // The devices the views that may still write (as allows() tells) hold: their owners and those they follow.
    QSet<QString> held() const
    {
        QSet<QString> devices;
        for (const View& view : m_views) {
            if (live(view))
                devices.unite(view.followed).insert(view.owner);
        }
        return devices;
    }

    // One look at the program: `look` counts them; `seenShown` every dialog shown at some time since the last look
    // (the popups watch tells each state the window was in), `shownNow` those shown now.
    void look(int look, const QSet<QString>& seenShown, const QStringList& shownNow)
    {
        m_look = look;
        for (View& view : m_views) {
            if (view.closedAtLook >= 0 || view.dialog.isEmpty())
                continue;
            if (seenShown.contains(view.dialog) || shownNow.contains(view.dialog))
                view.shown = true;
            if (view.shown && !shownNow.contains(view.dialog))
                view.closedAtLook = look;
        }
    }

    // The views of `dialog` not seen shown yet close now: the run waited for them in vain.
    void closeUnshown(const QString& dialog)
    {
        for (View& view : m_views) {
            if (view.closedAtLook < 0 && view.dialog == dialog && !view.shown)
                view.closedAtLook = m_look;
        }
    }

    // A field of the window (dialog "") closes: its edit has ended.
    void closeField(const QString& kind, const QString& owner)
    {
        for (View& view : m_views) {
            if (view.closedAtLook < 0 && view.dialog.isEmpty() && view.kind == kind && view.owner == owner)
                view.closedAtLook = m_look;
        }
    }

    // Whether a write of `kind` to `owner`, seen at this look, was asked for by a view open for it, or closed a few
    // looks ago at most.
    bool allows(const QString& kind, const QString& owner) const
    {
        for (const View& view : m_views) {
            if (view.kind == kind && (view.owner == owner || view.followed.contains(owner)) && live(view))
                return true;
        }
        return false;
    }

    // The views still open (not yet closed), last opened last.
    QList<View> openViews() const
    {
        QList<View> open;
        for (const View& view : m_views) {
            if (view.closedAtLook < 0)
                open.append(view);
        }
        return open;
    }

private:
    // Open, or closed a few looks ago at most.
    bool live(const View& view) const { return view.closedAtLook < 0 || m_look - view.closedAtLook <= kLateLooks; }

    QList<View> m_views;
    int m_look = 0;
};

// The devices of one product that report one serial number, as the emulated machine plugs them: which of them were
// ever on the bus together. The program notes a serial number it saw reported by two devices of one product at once
// for the rest of its run, and tells them apart by their ports from then on; until then, one of them plugged in while
// the other is away is, on the bus, that other moved to another port (it reports all that the other did), which the
// program follows as the same device.
class SharedSerials
{
public:
    // `twins`: each device with the other devices of its product and serial number.
    explicit SharedSerials(QMap<QString, QStringList> twins) : m_twins(std::move(twins)) {}

    // `device` is plugged in while the devices `plugged` are on the bus (it not among them). Returns those of `held`
    // (devices something of the program holds) whose place it takes: its twins, every one away, none of them ever on
    // the bus beside it. Notes it beside the twins plugged.
    QStringList takesPlace(const QString& device, const QSet<QString>& plugged, const QSet<QString>& held)
    {
        const QStringList twins = m_twins.value(device);
        QStringList taken;
        const bool alone = std::none_of(twins.cbegin(), twins.cend(),
                                        [&](const QString& twin) { return plugged.contains(twin); });
        for (const QString& twin : twins) {
            if (alone && held.contains(twin) && !m_together.contains(pair(device, twin)))
                taken.append(twin);
            if (plugged.contains(twin))
                m_together.insert(pair(device, twin));
        }
        return taken;
    }

private:
    static QString pair(const QString& one, const QString& other)
    {
        return one < other ? one + u'+' + other : other + u'+' + one;
    }

    QMap<QString, QStringList> m_twins;
    QSet<QString> m_together;
};

// What the steps asked each device to take, by content: a write's line without "write <name> " ("uvc 02 02 0a00",
// "setting 209e 01"), or for the address settings a bar's Save sends, "address <member> <value>". An entry ending in
// " *" stands for any data after it (a control whose value the run does not foresee: the zoom's, clamped to a range
// the camera tells, and the pan and tilt an arrow steps from where the camera is).
class AskedContents
{
public:
    void ask(const QString& device, const QString& content) { m_asked[device].insert(content); }

    bool asked(const QString& device, const QString& content) const
    {
        const QSet<QString> asked = m_asked.value(device);
        if (asked.contains(content))
            return true;
        for (const QString& entry : asked) {
            if (entry.endsWith(QLatin1String(" *")) && content.startsWith(entry.chopped(1)))
                return true;
        }
        return false;
    }

private:
    QMap<QString, QSet<QString>> m_asked;
};

// The address settings of the Settings tab's IP group, by the bar's member that holds each.
inline const QMap<QString, QString>& addressFields()
{
    static const QMap<QString, QString> fields{{QStringLiteral("ipAddress"), QStringLiteral("ip")},
                                               {QStringLiteral("netmask"), QStringLiteral("nm")},
                                               {QStringLiteral("gateway"), QStringLiteral("gw")},
                                               {QStringLiteral("primaryDns"), QStringLiteral("pri_dns")},
                                               {QStringLiteral("secondaryDns"), QStringLiteral("sec_dns")}};
    return fields;
}

// The address members a bar's settings write carries ("write <name> settings <its message>"), each as
// "address <member> <value>".
inline QStringList addressesWritten(const QString& line)
{
    const QJsonObject message = QJsonDocument::fromJson(line.section(u' ', 3).toUtf8()).object();
    const QJsonObject network =
        message.value(QStringLiteral("msg")).toObject().value(QStringLiteral("network")).toObject();
    QStringList written;
    for (const QString& member : addressFields()) {
        if (network.contains(member))
            written.append(QStringLiteral("address %1 %2").arg(member, network.value(member).toVariant().toString()));
    }
    return written;
}

// A UVC control's data as a camera takes it: `length` bytes, little-endian, in hexadecimal.
inline QString uvcData(qint64 value, int length)
{
    QByteArray bytes;
    for (int i = 0; i < length; ++i)
        bytes.append(char((value >> (8 * i)) & 0xff));
    return QString::fromLatin1(bytes.toHex());
}

// The dialogs shown at some time in the lines of the popups watch ("popups <name>,<name>" or "popups -").
inline QSet<QString> dialogsSeen(const QStringList& lines)
{
    QSet<QString> seen;
    for (const QString& line : lines) {
        if (!line.startsWith(QLatin1String("popups ")))
            continue;
        for (const QString& name : line.mid(7).split(u',', Qt::SkipEmptyParts)) {
            if (name != QLatin1String("-"))
                seen.insert(name);
        }
    }
    return seen;
}

} // namespace viewrun
