// Qt's own dialog texts follow the user's language once its translation is installed.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>

#include "platform/qt/qt_translations.h"

namespace quenlo::qt {
namespace {

// Reads the texts from a real save dialog built after the translator is installed, so a catalogue
// that loads but lacks these strings still fails.
TEST(QtTranslations, ChineseSaveDialogTitleAndButtons) {
    QTranslator translator;
    ASSERT_TRUE(installQtTranslations(translator, QLocale(QStringLiteral("zh_CN"))))
        << "Qt's translations (qt6-translations-l10n) are not installed";
    {
        QFileDialog dialog(nullptr);
        // A native dialog belongs to the platform and would expose no Qt buttons to findChildren
        // below.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("另存为"));
        QStringList texts;
        for (const QAbstractButton* b : dialog.findChildren<QAbstractButton*>()) {
            texts << b->text();
        }
        const QString all = texts.join(QLatin1Char('|'));
        // Only a substring is looked for, since a button's text may also carry a mnemonic marker.
        EXPECT_TRUE(all.contains(QString::fromUtf8("保存"))) << all.toStdString();
        EXPECT_TRUE(all.contains(QString::fromUtf8("取消"))) << all.toStdString();
    }
    // Later tests in this process get Qt's untranslated texts back.
    QCoreApplication::removeTranslator(&translator);
}

}  // namespace
}  // namespace quenlo::qt
