// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>

#include <KAboutData>
#include <KCrash>
#include <KIconTheme>
#include <KLocalizedContext>
#include <KLocalizedString>

#include <QCoroQml>

#include "pixtrim-version.h"
#include "pixtrimconfig.h"

Q_IMPORT_QML_PLUGIN(org_halden_pixtrimPlugin)

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    KIconTheme::initTheme();
    QIcon::setFallbackThemeName(u"breeze"_s);

    QApplication app(argc, argv);
    KLocalizedString::setApplicationDomain("pixtrim");

    if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE")) {
        QQuickStyle::setStyle(u"org.kde.desktop"_s);
    }

    KAboutData about(u"pixtrim"_s,
                     i18nc("@title", "Pixtrim"),
                     QStringLiteral(PIXTRIM_VERSION_STRING),
                     i18nc("@info", "Images Optimiser"),
                     KAboutLicense::GPL_V3,
                     i18nc("@info", "© 2026 The Halden Community"),
                     QString(),
                     QString(),
                     u"submit@bugs.halden.org"_s);
    about.addAuthor(i18nc("@info", "Pixtrim Contributors"), i18nc("@info", "Maintainer"), u"pixtrim@halden.org"_s);
    about.setTranslator(i18nc("NAME OF TRANSLATORS", "Your names"), i18nc("EMAIL OF TRANSLATORS", "Your emails"));
    about.setOrganizationDomain("halden.org");
    about.setBugAddress("https://bugs.halden.org/enter_bug.cgi?product=pixtrim");
    KAboutData::setApplicationData(about);

    QGuiApplication::setWindowIcon(QIcon::fromTheme(u"org.halden.pixtrim"_s));

    KCrash::initialize();

    qmlRegisterSingletonInstance("org.halden.pixtrim.private", 1, 0, "Config", Config::self());

    QQmlApplicationEngine engine;
    QCoro::Qml::registerTypes();
    engine.rootContext()->setContextObject(new KLocalizedContext(&engine));
    engine.loadFromModule("org.halden.pixtrim", "Main");

    if (engine.rootObjects().isEmpty()) {
        return -1;
    }
    return app.exec();
}
