// The program's window as the recorder sees it: caption, normal/minimised, and
// a service that makes a command's changes take effect before it returns.
#pragma once

#include <QWidget>

#include "platform/services.h"

namespace quenlo::qt {

class TopLevelWindow : public QWidget, public platform::Window {
    Q_OBJECT
  public:
    explicit TopLevelWindow(QWidget* parent = nullptr);

    void setCaption(std::string_view caption) override;
    [[nodiscard]] std::string caption() const override;
    void setState(platform::WindowState state) override;
    [[nodiscard]] platform::WindowState state() const override { return state_; }
    void afterCommandService() override;
    [[nodiscard]] std::uint64_t nativeHandle() const override;

    // When nothing else can stop a recording (no window manager and no stop hotkey),
    // the window must stay on screen while recording.
    void setMustStayVisible(bool stay) { mustStayVisible_ = stay; }

  private:
    void applyMinimised();
    void applyNormal();
    [[nodiscard]] bool frameViewable() const;
    [[nodiscard]] bool windowManagerRunning() const;

    platform::WindowState state_ = platform::WindowState::Normal;
    bool pending_ = false;
    bool hiddenInstead_ = false;
    bool mustStayVisible_ = false;
};

}  // namespace quenlo::qt
