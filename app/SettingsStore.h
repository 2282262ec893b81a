// The per-user settings store: ~/.config/Tessaly/Kestrova.conf, an INI file.
#pragma once

#include <QSettings>

inline QSettings OpenSettingsStore() {
  return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Tessaly", "Kestrova");
}
