#include "platform/qt/canvas_widget.h"

#include <QPaintEvent>
#include <QPainter>
#include <memory>

namespace quenlo::qt {

namespace {
void releaseOwner(void* info) {
    std::unique_ptr<std::shared_ptr<const void>> owner(
        static_cast<std::shared_ptr<const void>*>(info));
}
}  // namespace

QImage imageOf(const platform::PictureData& picture) {
    if (picture.empty()) {
        return {};
    }
    auto owner = std::make_unique<std::shared_ptr<const void>>(picture.owner());
    // Read-only data: Qt copies it first if the image is ever written to.
    return {reinterpret_cast<const uchar*>(picture.pixels()),
            picture.width(),
            picture.height(),
            static_cast<qsizetype>(picture.strideBytes()),
            QImage::Format_RGB32,
            releaseOwner,
            owner.release()};
}

platform::PictureData pictureOf(const QImage& image) {
    if (image.isNull()) {
        return {};
    }
    auto owner = std::make_shared<const QImage>(image);  // shares, does not copy
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(owner->constBits());
    return {owner->width(), owner->height(), static_cast<std::size_t>(owner->bytesPerLine()),
            pixels, owner};
}

CanvasWidget::CanvasWidget(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CanvasWidget::resize(int width, int height) {
    const qreal ratio = devicePixelRatioF();
    QWidget::resize(qRound(width / ratio), qRound(height / ratio));
    if (image_.width() != width || image_.height() != height) {
        QImage sized(width, height, QImage::Format_RGB32);
        sized.fill(palette().color(QPalette::Window));
        if (!image_.isNull()) {
            QPainter p(&sized);
            p.drawImage(0, 0, image_);
        }
        image_ = sized;
    }
    update();
}

void CanvasWidget::setBackgroundPicture(const platform::PictureData& picture) {
    // The background is what the canvas shows until something is drawn over it.
    drawPicture(picture);
}

void CanvasWidget::drawPicture(const platform::PictureData& picture) {
    if (picture.empty()) {
        return;
    }
    if (picture.width() == image_.width() && picture.height() == image_.height()) {
        image_ = imageOf(picture);  // covers it all: share the snapshot instead of copying it
    } else {
        // Another size (the screen changed): crop or leave the rest as it was.
        QPainter p(&image_);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(0, 0, imageOf(picture));
    }
    update();
}

platform::PictureData CanvasWidget::takePicture() const { return pictureOf(image_); }

void CanvasWidget::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const qreal ratio = devicePixelRatioF();
    // One image pixel to one device pixel.
    const QRectF target(0, 0, image_.width() / ratio, image_.height() / ratio);
    p.setClipRegion(event->region());
    if (image_.isNull()) {
        p.fillRect(rect(), palette().color(QPalette::Window));
        return;
    }
    p.drawImage(target, image_);
}

}  // namespace quenlo::qt
