// The fixed-pitch font of the editor, the text viewer and the trace: the system's monospace font
// where the font database knows it as fixed pitch, else the first such of the monospace families
// the install script and common desktops provide. A system whose monospace font the database
// does not call fixed pitch (Noto Sans Mono) would otherwise give text whose columns do not line
// up in the views that rely on them.
#pragma once

#include <QFont>
#include <QString>
#include <functional>

// `systemFamily` is the system's monospace family; `fixedPitch` answers for a family. When no
// family answers yes, the system's family with a fixed-pitch hint.
QFont ChooseFixedPitchFont(const QString& systemFamily, qreal pointSize,
                           const std::function<bool(const QString&)>& fixedPitch);

// The same on this machine's font database (a GUI application must exist).
QFont FixedPitchFont(qreal pointSize);
