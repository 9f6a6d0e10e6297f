// The windows find their pictures and notify.wav wherever the panel is started from.
#include "operator/ui/FormPainel.h"
#include "support/DataFolder.h"
#include "support/FreePort.h"
#include "support/QtPrinters.h"
#include "support/TestApplication.h"
#include "ui/Abertura.h"
#include "ui/ZUW_Mobile.h"

#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QSoundEffect>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace telvara;

TEST(Pictures, AreFoundFromAWorkingFolderWithoutThem) {
    test::ensureApplication();
    test::DataFolder data;
    QTemporaryDir elsewhere;
    const QString before = QDir::currentPath();
    // The working folder is moved to an empty temporary one before the data root is set, so a
    // lookup relative to the working folder finds nothing.
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    data.useAsRoot();
    data.configure({.porta = QString::number(test::freePort())});

    TAbertura splash;
    EXPECT_FALSE(splash.findChild<QLabel*>("Image1")->pixmap().isNull()) << "logo.png";
    {
        // The window lives in its own scope so that it is destroyed before the working folder is
        // restored.
        TZUW_Mobile w;
        w.createWindows();
        EXPECT_FALSE(w.Image1->pixmap().isNull()) << "sair.png";
        EXPECT_FALSE(w.Image2->pixmap().isNull()) << "monitor.png";
        EXPECT_FALSE(w.findChild<QSoundEffect*>()->source().isEmpty()) << "notify.wav";
        TFormPainel& painel = *w.windows().FormPainel;
        // Each item carries a picture file name, and each list row must get a decoration pixmap
        // loaded from it.
        painel.setItems({{"Bomba", "12345101", "ON", "Comliga.bmp", false, true},
                         {"Portão", "12345111", "OFF", "LedDesl.bmp", true, true}});
        for (int i = 0; i < 2; ++i)
            EXPECT_FALSE(
                painel.ListBox1->item(i)->data(Qt::DecorationRole).value<QPixmap>().isNull());
    }

    // Restores the working folder for later tests before the temporary folder is removed.
    QDir::setCurrent(before);
}
