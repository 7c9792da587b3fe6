// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QQmlComponent>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

#include "consolelog.h"
#include "faketools.h"
#include "imagemodel.h"

// The list of images as the window drives it, for the tests above the engine.

/// An ImageModel made the way the optimise page makes it, so it finds the
/// engine's console log.
inline std::unique_ptr<ImageModel> createModel(QQmlEngine &engine)
{
    QQmlComponent component(&engine);
    component.setData("import org.halden.pixtrim\nImageModel {}", QUrl(QStringLiteral("qrc:/model.qml")));
    return std::unique_ptr<ImageModel>(qobject_cast<ImageModel *>(component.create()));
}

inline ConsoleLog *consoleLogOf(QQmlEngine &engine)
{
    return engine.singletonInstance<ConsoleLog *>("org.halden.pixtrim", "ConsoleLog");
}

inline bool isSettled(const ImageModel &model)
{
    if (model.running()) {
        return false;
    }
    for (int row = 0; row < model.rowCount(); ++row) {
        const int state = model.index(row).data(ImageModel::StateRole).toInt();
        if (state != ImageModel::Done && state != ImageModel::Failed && state != ImageModel::Warning && state != ImageModel::Restored) {
            return false;
        }
    }
    return true;
}
