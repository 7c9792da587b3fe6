// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "colorschemes.h"

#include <QApplication>
#include <QStandardPaths>

#include <KColorScheme>
#include <KColorSchemeManager>
#include <KConfigGroup>
#include <KSharedConfig>

using namespace Qt::StringLiterals;

ColorSchemes::ColorSchemes(QObject *parent)
    : QObject(parent)
{
}

QAbstractItemModel *ColorSchemes::model() const
{
    return KColorSchemeManager::instance()->model();
}

int ColorSchemes::currentIndex() const
{
    auto *manager = KColorSchemeManager::instance();
    const QModelIndex index = manager->indexForSchemeId(manager->activeSchemeId());
    return index.isValid() ? index.row() : 0;
}

void ColorSchemes::activate(int row)
{
    auto *manager = KColorSchemeManager::instance();
    const QModelIndex index = manager->model()->index(row, 0);
    if (!index.isValid() || row == currentIndex()) {
        return;
    }
    manager->activateScheme(index);
    followDesktopScheme();
    Q_EMIT currentIndexChanged();
}

void ColorSchemes::followDesktopScheme()
{
    auto *manager = KColorSchemeManager::instance();
    // A scheme of the user's own choosing, or none picked for lack of a
    // platform theme that hands one over (as on Plasma).
    if (!manager->activeSchemeId().isEmpty() || qApp->property("KDE_COLOR_SCHEME_PATH").toString().isEmpty()) {
        return;
    }
    const QString globalsPath = QStandardPaths::locate(QStandardPaths::GenericConfigLocation, u"kdeglobals"_s);
    if (globalsPath.isEmpty()) {
        return;
    }
    const KSharedConfig::Ptr globals = KSharedConfig::openConfig(globalsPath, KConfig::SimpleConfig);
    if (!globals->hasGroup(u"Colors:Window"_s)) {
        return;
    }
    // kdeglobals holds a whole scheme; Kirigami reads its colors from the
    // file this names, so both agree.
    qApp->setProperty("KDE_COLOR_SCHEME_PATH", globalsPath);
    qApp->setPalette(KColorScheme::createApplicationPalette(globals));
}
