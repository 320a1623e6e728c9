#include "app/qmlmodule.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QString>

// Resources of a static library are linked in only when something refers to them.
void initClientResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace {

QmlModuleObjects& objects()
{
    static QmlModuleObjects given;
    return given;
}

} // namespace

void setQmlModuleObjects(const QmlModuleObjects& given)
{
    objects() = given;
}

const QmlModuleObjects& qmlModuleObjects()
{
    return objects();
}

void prepareQmlEngine(QQmlEngine& engine)
{
    initClientResources();
    engine.addImportPath(QString::fromLatin1(kQmlImportPath));
    engine.rootContext()->setContextProperty(QStringLiteral("CURRENT_YEAR"), NORVA_BUILD_YEAR);
    engine.rootContext()->setContextProperty(QStringLiteral("USE_QML_CAMERA"), 1);
}
