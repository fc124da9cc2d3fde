/*
 * Turns what went wrong at the start of an X11 session into one warning text in Chinese. The keys
 * that are off are sorted by reason, then each group adds its own sentences, after those about a
 * missing picture. With a picture and no keys off the text is empty, which windowShown takes as
 * nothing to show.
 */
#include "platform/x11_session/x11_findings.h"

namespace quenlo::x11session {

namespace {
// "F2、F3和F4"
std::string keyList(const std::vector<std::string>& names) {
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Two names give "F2和F3": at i = 1 the next index equals the size, so the last separator
        // is used.
        list += (i == 0 ? "" : i + 1 == names.size() ? "和" : "、") + names[i];
    }
    return list;
}
}  // namespace

std::string x11Warning(const X11Findings& findings) {
    std::vector<std::string> taken;
    std::vector<std::string> refused;
    std::vector<std::string> other;
    for (const X11Findings::OffKey& key : findings.offKeys) {
        switch (key.why) {
            case qt::X11Hotkeys::Off::Taken:
                taken.push_back(key.name);
                break;
            case qt::X11Hotkeys::Off::Refused:
                refused.push_back(key.name);
                break;
            case qt::X11Hotkeys::Off::Other:
                other.push_back(key.name);
                break;
        }
    }
    const char* const untrusted =
        "用“ssh -X”连接时就会这样（不受信任的X转发）：请改用“ssh -Y”重新连接，再启动本程序。";
    std::string text;
    if (!findings.pictured) {
        text = "无法录制屏幕：X服务器不让本程序读取屏幕画面";
        if (!refused.empty()) {
            text += "，也不让它使用快捷键" + keyList(refused) + "。" + untrusted;
            // Already named above; left in, they would be reported again below with the same ssh
            // advice.
            refused.clear();
        } else {
            text += "，录下的将只有空白。请检查显示设置后重新启动本程序。";
        }
    }
    const char* const buttons = "窗口中的按钮仍可使用。";
    if (!refused.empty()) {
        text += "X服务器不让本程序使用快捷键" + keyList(refused) + "，" + buttons + untrusted;
    }
    if (!taken.empty()) {
        const bool one = taken.size() == 1;
        text += "快捷键" + keyList(taken) + "已被其他程序占用，在本程序中不可用；" + buttons +
                "关闭占用" + (one ? "它" : "它们") + "的程序后重新启动本程序，即可使用" +
                (one ? "这个快捷键。" : "这些快捷键。");
    }
    if (!other.empty()) {
        text += "快捷键" + keyList(other) + "无法注册，在本程序中不可用；" + buttons;
    }
    return text;
}

}  // namespace quenlo::x11session
