// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>

#include <KAboutData>
#include <KCrash>
#include <KIconTheme>
#include <KLocalizedQmlContext>
#include <KLocalizedString>
#include <KSignalHandler>

#include <QCoroQml>

#include <csignal>
#include <cstdio>
#include <tuple>

#include <unistd.h>

#include "arguments.h"
#include "batchmode.h"
#include "buttonkeys.h"
#include "colorschemes.h"
#include "pixtrim-about.h"
#include "pixtrim-version.h"
#include "thumbnailprovider.h"
#include "toolprocess.h"

Q_IMPORT_QML_PLUGIN(org_halden_pixtrimPlugin)
Q_IMPORT_QML_PLUGIN(org_halden_pixtrim_privatePlugin)

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    // The batch mode, --help and --version must also work without a display;
    // the icon theme's set-up would then crash.
    const bool window = BatchMode::needsDisplay(argc, argv);
    // Qt would abort with a hint about its X libraries; say what can be done instead.
    if (window && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        const QCoreApplication app(argc, argv);
        KLocalizedString::setApplicationDomain("pixtrim");
        std::fputs(i18nc("@info:shell", "No display found. To optimise without a window, run: pixtrim --batch …").append(u'\n').toLocal8Bit().constData(),
                   stderr);
        return 1;
    }
    if (window) {
        KIconTheme::initTheme();
    }
    QIcon::setFallbackThemeName(u"breeze"_s);
    QIcon::setFallbackSearchPaths(QIcon::fallbackSearchPaths() << u":/icons"_s);

    const std::unique_ptr<QCoreApplication> application(window ? new QApplication(argc, argv) : new QCoreApplication(argc, argv));
    QCoreApplication &app = *application;
    KLocalizedString::setApplicationDomain("pixtrim");
    app.installEventFilter(new ButtonKeys(&app));

    if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE")) {
        QQuickStyle::setStyle(u"org.kde.desktop"_s);
    }
    // The desktop style draws with the widget style. Outside Plasma Qt picks
    // Fusion, whose text fields all but lose their frame in a dark scheme;
    // Breeze is what Plasma would pick. Nothing happens without its plugin.
    if (window && qEnvironmentVariableIsEmpty("QT_STYLE_OVERRIDE") && !qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(u"KDE"_s, Qt::CaseInsensitive)) {
        QApplication::setStyle(u"breeze"_s);
    }

    KAboutData about(u"pixtrim"_s,
                     i18nc("@title", "Pixtrim"),
                     QStringLiteral(PIXTRIM_VERSION_STRING),
                     i18nc("@info", "Image Optimizer"),
                     KAboutLicense::GPL_V3,
                     i18nc("@info:credit", "© 2026 The Halden Community"),
                     QString(),
                     QStringLiteral(PIXTRIM_HOMEPAGE),
                     QStringLiteral(PIXTRIM_BUG_TRACKER));
    about.addAuthor(i18nc("@info:credit", "Pixtrim Contributors"), i18nc("@info:credit", "Maintainer"), u"pixtrim@halden.org"_s);
    about.setTranslator(i18nc("NAME OF TRANSLATORS", "Your names"), i18nc("EMAIL OF TRANSLATORS", "Your emails"));
    about.setOrganizationDomain("halden.org");
    // The constructor derived it from the default domain; it names the desktop entry.
    about.setDesktopFileName(QStringLiteral(PIXTRIM_DESKTOP_ID));
    KAboutData::setApplicationData(about);

    QCommandLineParser parser;
    about.setupCommandLine(&parser);
    parser.addPositionalArgument(u"urls"_s, i18nc("@info:shell", "Images, or folders of images, to optimize."), u"[urls...]"_s);
    BatchMode::addOptions(parser);
    if (BatchMode::isRequested(app.arguments())) {
        return BatchMode::run(parser, about);
    }
    parser.process(app);
    about.processCommandLine(&parser);
    QString error;
    const std::optional<QList<QUrl>> startupUrls = Arguments::urlsOf(parser.positionalArguments(), &error);
    if (!startupUrls) {
        std::fputs(u"pixtrim: %1\n"_s.arg(error).toLocal8Bit().constData(), stderr);
        // Qt reads the font configuration as it ends, and its relative paths need
        // a current folder too; / serves.
        std::ignore = ::chdir("/");
        return 2;
    }

    QGuiApplication::setWindowIcon(QIcon::fromTheme(u"org.halden.pixtrim"_s));
    ColorSchemes::followDesktopScheme();

    KCrash::initialize();

    QQmlApplicationEngine engine;
    QCoro::Qml::registerTypes();
    engine.addImageProvider(u"thumbnail"_s, new ThumbnailProvider);
    KLocalization::setupLocalizedContext(&engine);
    engine.setInitialProperties({{u"startupUrls"_s, QVariant::fromValue(*startupUrls)}});
    engine.loadFromModule("org.halden.pixtrim", "Main");

    if (engine.rootObjects().isEmpty()) {
        return -1;
    }
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        KSignalHandler::self()->watchSignal(signal);
    }
    QObject::connect(KSignalHandler::self(), &KSignalHandler::signalReceived, &app, &QCoreApplication::quit);
    const int exitCode = app.exec();
    // Each run removes its temporary files as it unwinds; one that does not
    // end must not keep the application.
    RunningTools::instance()->endAll(std::chrono::seconds(2));
    return exitCode;
}
