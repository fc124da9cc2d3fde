#include "platform/qt/message_lines.h"

#include <QFontMetrics>
#include <QStringList>
#include <QTextLayout>
#include <algorithm>

namespace quenlo::qt {

QString evenLines(const QString& text, const QFont& font, int widest) {
    const QFontMetrics metrics(font);
    const int em = metrics.horizontalAdvance(QChar(0x4E2D));  // one Chinese character
    const int longest = std::min(30 * em, widest);
    const int width = metrics.horizontalAdvance(text);
    if (width <= longest || longest <= em || text.contains(QLatin1Char('\n'))) {
        return text;
    }
    const int lines = (width + longest - 1) / longest;
    // The narrowest width that still gives that many lines: where breaks may fall
    // (punctuation may not start a line) decides it, so it is found by laying out.
    QStringList parts;
    for (int lineWidth = (width + lines - 1) / lines; parts.empty() || parts.size() > lines;
         lineWidth += std::max(1, em / 4)) {
        parts.clear();
        QTextLayout layout(text, font);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(std::min(lineWidth, longest));
            parts << text.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        if (lineWidth >= longest) {
            break;
        }
    }
    return parts.join(QLatin1Char('\n'));
}

}  // namespace quenlo::qt
