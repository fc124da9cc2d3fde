/*
 * Turns the program's arguments into a CommandLine: what to run, the recording request and the
 * session options. Qt splits the arguments; the helpers above the parser then convert each value
 * and return nullopt for a bad one. The first problem found ends the parse through usage(), so one
 * message is reported at a time. Nothing is printed and the program is not ended here: the caller
 * acts on `run` and `text`. Checks that need a screen or the file system are left to later code.
 */
#include "app/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <cmath>
#include <limits>
#include <optional>

namespace quenlo::app {

namespace {

std::string utf8(const QString& text) { return text.toStdString(); }

// "--NAME 的值“VALUE”无效：WHY"
std::string badValue(const QString& name, const QString& value, const char* why) {
    // The three texts go in with one arg() call, so a %1 typed by the user is shown as it is and
    // not filled in again.
    return utf8(
        QStringLiteral("quenlo: --%1 的值“%2”无效：%3").arg(name, value, QString::fromUtf8(why)));
}

// Seconds as a decimal number, to the millisecond.
std::optional<std::chrono::milliseconds> seconds(const QString& text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    // A day at most: a longer wait or recording is a typing error, not a plan.
    constexpr double kLongest = 24.0 * 3600.0;
    if (!ok || !std::isfinite(value) || value < 0 || value > kLongest) {
        return std::nullopt;
    }
    // Rounded to the nearest millisecond: 2.5 gives 2500, while 0.0004 gives 0, which a caller
    // that needs a positive time must refuse itself.
    return std::chrono::milliseconds(std::llround(value * 1000.0));
}

// Both bounds are allowed values. Base 10 is fixed, so "0x20" is refused, as are "50%" and a
// number too large for an int.
std::optional<int> wholeNumber(const QString& text, int lowest, int highest) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok || value < lowest || value > highest) {
        return std::nullopt;
    }
    return value;
}

// Bytes, or with K or M (1024 and 1024 * 1024 bytes, as ls and du count them).
std::optional<std::uint64_t> size(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,15})([KkMm]?)$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    // "800K" becomes 800 * 1024 = 819200 and "10M" becomes 10 * 1048576 = 10485760; with no letter
    // the digits are the bytes.
    std::uint64_t bytes = match.captured(1).toULongLong();
    const QString unit = match.captured(2).toLower();
    if (unit == QLatin1String("k")) {
        bytes *= 1024U;
    } else if (unit == QLatin1String("m")) {
        bytes *= std::uint64_t{1024} * 1024U;
    }
    // A limit of zero bytes is refused like a malformed one, so a returned size is not 0.
    if (bytes == 0) {
        return std::nullopt;
    }
    return bytes;
}

// WxH+X+Y, as xwininfo and ImageMagick write geometry.
std::optional<recording::Region> region(const QString& text) {
    // Five digits at most keep every toInt() below within range. The pattern has no minus sign, so
    // offsets are zero or more.
    static const QRegularExpression form(
        QStringLiteral("^([0-9]{1,5})x([0-9]{1,5})\\+([0-9]{1,5})\\+([0-9]{1,5})$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    // The text has the size first but Region takes the position first: "640x360+100+200" becomes
    // {100, 200, 640, 360}.
    recording::Region r{match.captured(3).toInt(), match.captured(4).toInt(),
                        match.captured(1).toInt(), match.captured(2).toInt()};
    if (r.width == 0 || r.height == 0) {
        return std::nullopt;
    }
    return r;
}

// Starts from a new CommandLine, so options already read do not reach the caller with the error.
CommandLine usage(std::string line) {
    CommandLine c;
    c.run = CommandLine::Run::Usage;
    c.text = std::move(line);
    return c;
}

}  // namespace

CommandLine parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Records the screen into an animated GIF, a frame every 500 ms. With no options it opens\n"
        "its window (F2 starts, F3 stops and asks where to save, F4 pauses and continues);\n"
        "with --record it records into FILE with no window."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption record(
        QStringLiteral("record"),
        QStringLiteral("Record with no window and save the GIF as FILE; stop after --duration, "
                       "on Ctrl+C or SIGTERM, or on the desktop action \"stop\". Prints FILE "
                       "on stdout once it is saved."),
        QStringLiteral("FILE"));
    const QCommandLineOption duration(QStringLiteral("duration"),
                                      QStringLiteral("With --record: stop after SECONDS."),
                                      QStringLiteral("SECONDS"));
    const QCommandLineOption delay(
        QStringLiteral("delay"),
        QStringLiteral("With --record: wait SECONDS before the first frame."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption overwrite(
        QStringLiteral("overwrite"),
        QStringLiteral("With --record: replace FILE if it exists (otherwise an existing FILE "
                       "is kept and nothing is recorded)."));
    const QCommandLineOption scale(QStringLiteral("scale"),
                                   QStringLiteral("Frames at PERCENT (10 to 100) of the size."),
                                   QStringLiteral("PERCENT"));
    const QCommandLineOption maxWidth(QStringLiteral("max-width"),
                                      QStringLiteral("Frames at most PIXELS wide."),
                                      QStringLiteral("PIXELS"));
    const QCommandLineOption fit(
        QStringLiteral("fit"),
        QStringLiteral("Save at the largest size at which the GIF is at most SIZE: bytes, or "
                       "with K or M (1024 and 1048576 bytes), e.g. 10M."),
        QStringLiteral("SIZE"));
    const QCommandLineOption monitor(
        QStringLiteral("monitor"),
        QStringLiteral("Record only the monitor NAME, as `xrandr --listmonitors` names it (on "
                       "Wayland the output's name, or its number in the desktop's order)."),
        QStringLiteral("NAME"));
    const QCommandLineOption part(
        QStringLiteral("region"),
        QStringLiteral("Record only the part WxH+X+Y of the desktop, in desktop pixels."),
        QStringLiteral("WxH+X+Y"));
    const QCommandLineOption remember(
        QStringLiteral("remember-permission"),
        QStringLiteral("Wayland: have the desktop remember the permission to record, so later "
                       "runs with this option record with no dialog."));
    const QCommandLineOption forget(
        QStringLiteral("forget-permission"),
        QStringLiteral("Wayland: forget a remembered permission to record."));
    parser.addOptions({help, version, record, duration, delay, overwrite, scale, maxWidth, fit,
                       monitor, part, remember, forget});

    // parse() only reports failure, whereas process() would print Qt's own message and exit. It
    // also works before a QCoreApplication exists.
    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            // Qt gives the name without its dashes, so they are put back by its length: x is shown
            // as -x, frames as --frames.
            const QString dashes =
                unknown.first().size() == 1 ? QStringLiteral("-") : QStringLiteral("--");
            return usage(
                utf8(QStringLiteral("quenlo: 未知的选项“%1%2”（quenlo --help 列出所有选项）")
                         .arg(dashes, unknown.first())));
        }
        // Qt's one other complaint: an option's value is missing.
        static const QRegularExpression missing(QStringLiteral("^Missing value after '(.*)'"));
        const QRegularExpressionMatch match = missing.match(parser.errorText());
        if (match.hasMatch()) {
            return usage(utf8(QStringLiteral("quenlo: 选项“%1”缺少值").arg(match.captured(1))));
        }
        // Wording the pattern does not match is passed on as Qt wrote it, for example after
        // --overwrite=yes, where the option takes no value.
        return usage(utf8(QStringLiteral("quenlo: 命令行有误：%1").arg(parser.errorText())));
    }
    if (!parser.positionalArguments().isEmpty()) {
        return usage(utf8(QStringLiteral("quenlo: 多余的参数“%1”（要录制到文件请用 --record FILE）")
                              .arg(parser.positionalArguments().first())));
    }
    CommandLine c;
    // Help and version are answered before the values are checked, so --help --scale 5 still shows
    // the help. An unknown option has already failed above. Help wins if both are given.
    if (parser.isSet(help)) {
        c.run = CommandLine::Run::Help;
        // Without a QCoreApplication, helpText() writes this placeholder where the program's name
        // belongs.
        c.text = utf8(parser.helpText().replace(QStringLiteral("<executable_name>"),
                                                QStringLiteral("quenlo")));
        return c;
    }
    if (parser.isSet(version)) {
        c.run = CommandLine::Run::Version;
        c.text = utf8(QStringLiteral("quenlo %1\n").arg(QCoreApplication::applicationVersion()));
        return c;
    }

    recording::RecordingRequest& r = c.request;
    if (parser.isSet(record)) {
        // value() returns the last one when an option is repeated, here and for the options below.
        r.savePath = utf8(parser.value(record));
        if (r.savePath.empty()) {
            return usage(utf8(QStringLiteral("quenlo: --record 需要一个文件名")));
        }
        c.run = CommandLine::Run::Record;
    }
    // Checked before the values are read, so --delay x without --record is told about --record,
    // not about x.
    for (const QCommandLineOption* only : {&duration, &delay, &overwrite}) {
        if (parser.isSet(*only) && !parser.isSet(record)) {
            return usage(utf8(QStringLiteral("quenlo: --%1 只能与 --record 一起使用")
                                  .arg(only->names().first())));
        }
    }
    if (parser.isSet(duration)) {
        const auto value = seconds(parser.value(duration));
        // Zero is refused after rounding, so 0.0004 fails too. A delay of zero is accepted below
        // and means no wait.
        if (!value || value->count() == 0) {
            return usage(badValue(QStringLiteral("duration"), parser.value(duration),
                                  "须为大于0的秒数，例如 4 或 2.5"));
        }
        // Without the option, duration stays unset and the recording runs until it is stopped.
        r.duration = *value;
    }
    if (parser.isSet(delay)) {
        const auto value = seconds(parser.value(delay));
        if (!value) {
            return usage(
                badValue(QStringLiteral("delay"), parser.value(delay), "须为秒数，例如 2"));
        }
        r.delay = *value;
    }
    r.overwrite = parser.isSet(overwrite);
    if (parser.isSet(scale)) {
        // The limits are repeated in the message below and in the option's help text; change them
        // together.
        const auto value = wholeNumber(parser.value(scale), 10, 100);
        if (!value) {
            return usage(
                badValue(QStringLiteral("scale"), parser.value(scale), "须为10到100之间的整数"));
        }
        r.shape.scalePercent = *value;
    }
    if (parser.isSet(maxWidth)) {
        // 0xFFFF is the 65535 named in the message.
        const auto value = wholeNumber(parser.value(maxWidth), 1, 0xFFFF);
        if (!value) {
            return usage(badValue(QStringLiteral("max-width"), parser.value(maxWidth),
                                  "须为1到65535之间的像素数"));
        }
        r.shape.maxWidth = *value;
    }
    if (parser.isSet(fit)) {
        const auto value = size(parser.value(fit));
        if (!value) {
            return usage(badValue(QStringLiteral("fit"), parser.value(fit),
                                  "须为字节数，或带 K、M，例如 10M 或 800K"));
        }
        r.fitBytes = *value;
    }
    if (parser.isSet(monitor)) {
        r.shape.monitor = utf8(parser.value(monitor));
        if (r.shape.monitor.empty()) {
            return usage(utf8(QStringLiteral("quenlo: --monitor 需要显示器的名称")));
        }
    }
    if (parser.isSet(part)) {
        // Only the form is checked here. For --record, whether the region lies on the screen is
        // tested through frameProblem() once the session is ready.
        r.shape.region = region(parser.value(part));
        if (!r.shape.region) {
            return usage(badValue(QStringLiteral("region"), parser.value(part),
                                  "须写成 宽x高+X+Y，例如 640x360+100+200"));
        }
    }
    c.session.rememberPermission = parser.isSet(remember);
    c.forgetPermission = parser.isSet(forget);
    // The two ask for opposite things, so neither is preferred over the other.
    if (c.forgetPermission && c.session.rememberPermission) {
        return usage(utf8(
            QStringLiteral("quenlo: --remember-permission 与 --forget-permission 不能同时使用")));
    }
    // Forgetting alone is all that was asked: no window comes up for it.
    if (c.forgetPermission && c.run == CommandLine::Run::Window &&
        parser.optionNames().size() == 1) {
        // Reached when --forget-permission is the only option. With --scale 50 as well there are
        // two names, so `run` stays Window and forgetPermission is passed on as a flag; with
        // --record it is already Record.
        c.run = CommandLine::Run::ForgetPermission;
    }
    return c;
}

}  // namespace quenlo::app
