/*
 * Builds a context menu from the recorder's current request and the screen, one submenu per
 * setting. Triggering an entry copies the request, changes the copy to the entry's value and hands
 * it back to the recorder. The ticks are set once, while the menu is built, so each call makes a
 * new menu. The recorder must outlive the menu, since the entries hold a reference to it.
 */
#include "app/choices_menu.h"

#include <QActionGroup>
#include <QMenu>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recording/save_messages.h"

namespace quenlo::app {

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

// A group of exclusive choices; `choose` changes a copy of the request, which is then set.
template <typename Value, typename Apply>
void addChoices(QMenu& menu, const char* title,
                const std::vector<std::pair<QString, Value>>& choices, const Value& current,
                recording::Recorder& recorder, Apply apply) {
    QMenu* sub = menu.addMenu(QString::fromUtf8(title));
    auto* group = new QActionGroup(sub);  // NOLINT(cppcoreguidelines-owning-memory): sub owns it
    for (const auto& choice : choices) {
        const Value& value = choice.second;
        QAction* action = sub->addAction(choice.first);
        action->setCheckable(true);
        // No entry is ticked when the current value is not on offer: a scale of 60 matches none of
        // 100, 75, 50 and 25.
        action->setChecked(value == current);
        group->addAction(action);
        QObject::connect(action, &QAction::triggered, sub, [&recorder, apply, value] {
            // Read afresh at the click, so a setting changed since the menu was built is kept. The
            // value is captured by copy because the caller's list is gone by then.
            recording::RecordingRequest request = recorder.request();
            apply(request, value);
            // A monitor gone since the menu was made: the next start says so.
            recorder.setRequest(request);
        });
    }
}

}  // namespace

void showChoices(QWidget& window, const QPoint& where, recording::Recorder& recorder,
                 const platform::Screen& screen) {
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): deleted when it closes
    auto* menu = new QMenu(&window);
    menu->setObjectName(QStringLiteral("选项菜单"));
    // popup() below returns at once, so the menu outlives this call; closing it deletes it along
    // with its submenus and their connections.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const recording::RecordingRequest& now = recorder.request();

    std::vector<std::pair<QString, int>> sizes;
    for (const int percent : {100, 75, 50, 25}) {
        const recording::FrameSize size =
            recording::reducedSize(screen.width(), screen.height(), percent, 0);
        sizes.emplace_back(
            (percent == 100 ? QString::fromUtf8("原始大小") : QStringLiteral("%1%").arg(percent)) +
                QStringLiteral("（%1×%2）").arg(size.width).arg(size.height),
            percent);
    }
    addChoices(*menu, "帧的大小", sizes, now.shape.scalePercent, recorder,
               [](recording::RecordingRequest& r, int percent) { r.shape.scalePercent = percent; });

    std::vector<std::pair<QString, std::string>> monitors{
        {QString::fromUtf8("整个桌面（%1×%2）").arg(screen.width()).arg(screen.height()), {}}};
    for (const platform::Monitor& m : screen.monitors()) {
        if (m.width == screen.width() && m.height == screen.height()) {
            continue;  // the whole desktop again, under another name
        }
        monitors.emplace_back(
            QString::fromUtf8("显示器 %1（%2×%3）").arg(text(m.name)).arg(m.width).arg(m.height),
            m.name);
    }
    // With a single entry there is nothing to choose, unless a monitor is already set: then the
    // entry is the way back to the whole desktop.
    if (monitors.size() > 1 || !now.shape.monitor.empty()) {
        addChoices(*menu, "录制范围", monitors, now.shape.monitor, recorder,
                   [](recording::RecordingRequest& r, const std::string& name) {
                       r.shape.monitor = name;
                       // A region set earlier is dropped, so the new choice does not stay paired
                       // with it.
                       r.shape.region.reset();
                   });
    }

    std::vector<std::pair<QString, std::optional<std::uint64_t>>> limits{
        {QString::fromUtf8("不限"), std::nullopt}};
    // 10 << 20 is 10485760 bytes, the same value --fit 10M gives.
    for (const std::uint64_t mb : {10U, 5U, 2U}) {
        limits.emplace_back(QString::fromUtf8("不超过 %1").arg(text(recording::sizeText(mb << 20))),
                            mb << 20);
    }
    addChoices(*menu, "文件大小上限", limits, now.fitBytes, recorder,
               [](recording::RecordingRequest& r, std::optional<std::uint64_t> limit) {
                   r.fitBytes = limit;
               });

    menu->addSeparator();
    menu->addAction(QString::fromUtf8("从下一次“开始”起生效"))->setEnabled(false);
    menu->popup(where);
}

}  // namespace quenlo::app
