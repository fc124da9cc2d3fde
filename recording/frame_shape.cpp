/*
 * Turns a request's monitor, region and scale into a plan, then cuts and reduces pictures to that
 * plan. planShape narrows the source from screen to monitor to region, stopping with a message at
 * the first part that does not fit, and hands what remains to reducedSize. FrameShaper applies the
 * result picture by picture and keeps its resampler between calls.
 */
#include "recording/frame_shape.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quenlo::recording {

namespace {

int scaled(int length, double factor) {
    return std::max(1, static_cast<int>(std::lround(length * factor)));
}

std::string geometry(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// A negative offset brings its own minus sign, so only the others get a plus: 800x600+10-5.
std::string geometry(const Region& r) {
    auto offset = [](int v) {
        std::string text(v < 0 ? "" : "+");
        text += std::to_string(v);
        return text;
    };
    return geometry(r.width, r.height) + offset(r.x) + offset(r.y);
}

// An exact name wins over an index, so a monitor really named "1" is found before the second in
// the list. The result points into `monitors` and lasts only as long as that vector is unchanged.
// The limit of three digits keeps std::stoi from throwing on a long number.
const platform::Monitor* findMonitor(const std::string& name,
                                     const std::vector<platform::Monitor>& monitors) {
    for (const platform::Monitor& m : monitors) {
        if (m.name == name) {
            return &m;
        }
    }
    // Where the desktop names none, as the desktop counts them (from 0, as xrandr lists them).
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos &&
        name.size() < 4) {
        const auto index = static_cast<std::size_t>(std::stoi(name));
        if (index < monitors.size()) {
            return &monitors[index];
        }
    }
    return nullptr;
}

// Edges may touch, but an area without width or height is refused even when its corner lies
// within.
bool inside(const picture::Area& a, const picture::Area& outer) {
    return a.width > 0 && a.height > 0 && a.x >= outer.x && a.y >= outer.y &&
           a.x + a.width <= outer.x + outer.width && a.y + a.height <= outer.y + outer.height;
}

}  // namespace

FrameSize reducedSize(int width, int height, int scalePercent, int maxWidth) {
    double factor = std::clamp(scalePercent, 1, 100) / 100.0;
    // The width limit replaces the percentage only when it is stricter. 1920x1080 at 50 percent
    // would be 960 wide; with a limit of 800 the factor becomes 800/1920, giving 800x450.
    if (maxWidth > 0 && width * factor > maxWidth) {
        factor = static_cast<double>(maxWidth) / width;
    }
    if (factor >= 1.0) {
        return {width, height};
    }
    return {scaled(width, factor), scaled(height, factor)};
}

std::optional<ShapePlan> planShape(const FrameShape& shape, int screenWidth, int screenHeight,
                                   const std::vector<platform::Monitor>& monitors,
                                   std::string& problem) {
    const picture::Area screen{0, 0, screenWidth, screenHeight};
    picture::Area source = screen;
    if (!shape.monitor.empty()) {
        const platform::Monitor* m = findMonitor(shape.monitor, monitors);
        if (m == nullptr) {
            std::string known;
            for (const platform::Monitor& each : monitors) {
                if (!known.empty()) {
                    known += "、";
                }
                known += each.name;
            }
            problem = "找不到显示器“" + shape.monitor + "”。" +
                      (known.empty() ? std::string("桌面没有列出显示器。")
                                     : "可用的显示器：" + known + "。");
            return std::nullopt;
        }
        source = {m->x, m->y, m->width, m->height};
        if (!inside(source, screen)) {
            problem = "显示器“" + shape.monitor + "”不在屏幕（" +
                      geometry(screenWidth, screenHeight) + "）之内。";
            return std::nullopt;
        }
    }
    if (shape.region) {
        const Region& r = *shape.region;
        const picture::Area area{r.x, r.y, r.width, r.height};
        // The region is in desktop coordinates even when a monitor is named. With a monitor at x
        // 1920, a region at x 0 is refused, not shifted onto it.
        if (!inside(area, source)) {
            problem = "区域 " + geometry(r) + " 不在" +
                      (shape.monitor.empty() ? std::string("屏幕（")
                                             : "显示器“" + shape.monitor + "”（") +
                      geometry(source.width, source.height) + "）之内，无法录制。";
            return std::nullopt;
        }
        source = area;
    }
    const FrameSize size =
        reducedSize(source.width, source.height, shape.scalePercent, shape.maxWidth);
    return ShapePlan{source, size.width, size.height};
}

platform::PictureData FrameShaper::shape(const platform::PictureData& picture) {
    platform::PictureData part = picture::cropView(picture, plan_.source);
    if (part.empty()) {
        return {};
    }
    int width = plan_.width;
    int height = plan_.height;
    // A short part keeps the planned ratio on each axis instead of being stretched to the planned
    // size. With 1920x1080 planned as 960x540, a part of 1600x900 comes out as 800x450.
    if (part.width() != plan_.source.width || part.height() != plan_.source.height) {
        width = scaled(part.width(), static_cast<double>(plan_.width) / plan_.source.width);
        height = scaled(part.height(), static_cast<double>(plan_.height) / plan_.source.height);
    }
    if (width == part.width() && height == part.height()) {
        return part;
    }
    // Rebuilt only when a source or target size changes, so pictures of one size share a
    // resampler.
    if (!resampler_ || resampler_->sourceWidth() != part.width() ||
        resampler_->sourceHeight() != part.height() || resampler_->width() != width ||
        resampler_->height() != height) {
        resampler_ =
            std::make_unique<picture::Resampler>(part.width(), part.height(), width, height);
    }
    return resampler_->reduce(part);
}

}  // namespace quenlo::recording
