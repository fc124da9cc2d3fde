// Messages broken into even lines: nothing lost, nothing too wide, no short last line.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QStringList>
#include <algorithm>

#include "platform/qt/message_lines.h"

namespace quenlo::qt {
namespace {

TEST(EvenLines, LongTextsGetEvenLinesShortOnesStayAsTheyAre) {
    const QFont font = QApplication::font();
    const QFontMetrics metrics(font);
    const int widest = 380;
    const struct {
        const char* text;
        int lines;  // expected line count; 1 means unchanged
    } cases[] = {
        {"已成功保存为GIF动画！", 1},
        {"第一行\n第二行", 1},  // breaks of its own are kept
        // One character more than fits on a line is what used to stand alone.
        {"无法保存GIF动画：文件夹不存在。帧仍保留，可用“保存为GIF动画”另存到其他位置。", 2},
        {"无法保存GIF动画：系统错误（No space left on device, and the quota of this user is "
         "exhausted as well）。帧仍保留，可用“保存为GIF动画”另存到其他位置。",
         3},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(c.text);
        const QString broken = evenLines(text, font, widest);
        if (c.lines == 1) {
            EXPECT_EQ(broken, text);
            continue;
        }
        const QStringList lines = broken.split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), c.lines);
        // Nothing lost: the lines put back together are the text (spaces at breaks dropped).
        QString joined;
        for (const QString& line : lines) {
            joined += line;
        }
        QString compact = text;
        compact.remove(QLatin1Char(' '));
        joined.remove(QLatin1Char(' '));
        EXPECT_EQ(joined, compact);
        int longest = 0;
        for (const QString& line : lines) {
            longest = std::max(longest, metrics.horizontalAdvance(line));
        }
        EXPECT_LE(longest, widest);
        EXPECT_GE(metrics.horizontalAdvance(lines.back()), longest * 6 / 10)
            << broken.toStdString();
    }
}

}  // namespace
}  // namespace quenlo::qt
