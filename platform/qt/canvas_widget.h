// A canvas control: an image in device pixels that keeps what was drawn on it.
#pragma once

#include <QImage>
#include <QWidget>

#include "platform/services.h"

namespace quenlo::qt {

// Wraps picture data in a QImage without copying; the image keeps the data alive.
QImage imageOf(const platform::PictureData& picture);
// Shares a QImage's pixels as picture data (no copy until the image is written to).
platform::PictureData pictureOf(const QImage& image);

class CanvasWidget final : public QWidget, public platform::Canvas {
    Q_OBJECT
  public:
    explicit CanvasWidget(QWidget* parent);

    void setBackgroundMode(int code) override { mode_ = code; }
    [[nodiscard]] int backgroundMode() const { return mode_; }
    // In device pixels: the image gets exactly this size whatever the device-pixel ratio.
    void resize(int width, int height) override;
    void setBackgroundPicture(const platform::PictureData& picture) override;
    void drawPicture(const platform::PictureData& picture) override;
    [[nodiscard]] platform::PictureData takePicture() const override;

    [[nodiscard]] const QImage& image() const { return image_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage image_;
    int mode_ = 0;
};

}  // namespace quenlo::qt
