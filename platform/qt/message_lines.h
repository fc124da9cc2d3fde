// Line breaks for message texts. Qt wraps a long message at its box's fixed width, which
// can leave a character or two alone on the last line (Chinese breaks between any two
// characters); these breaks make every line about as long as the others instead.
#pragma once

#include <QFont>
#include <QString>

namespace quenlo::qt {

// `text` broken with '\n' into as few lines as fit in `widest` pixels (and ~30 Chinese
// characters) of `font`, each about as long as the others. Unchanged when it fits on one
// line or already has breaks of its own.
[[nodiscard]] QString evenLines(const QString& text, const QFont& font, int widest);

}  // namespace quenlo::qt
