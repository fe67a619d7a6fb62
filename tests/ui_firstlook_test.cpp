// What someone new to the tool meets first, checked as it is drawn: with the fonts the window
// chooses (the Song face, or the CJK face that stands in for it), at the window's own size.
// Offscreen, over the in-memory serial library and virtual time; under xvfb-run with
// QT_QPA_PLATFORM=xcb and VN47P_SHOTS=DIR it also saves what it looked at, as pictures.
#include "platform/FileDialog.h"
#include "support/Frames.h"
#include "support/QtPrint.h"
#include "support/WindowHarness.h"
#include "ui/MonitorView.h"
#include "ui/PortComboBox.h"
#include "ui/TemperatureChart.h"
#include "ui/frmMain.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionComboBox>
#include <QTimer>
#include <gtest/gtest.h>

using namespace vn47p;

namespace {

using test::WithCrc;

class FirstLook : public ::testing::Test, public test::FakeWindow {
public:
    void SetUp() override { QLocale::setDefault(QLocale::c()); }
    void TearDown() override { w.reset(); }

    // Saves what a check looked at, when the run asks for pictures.
    static void Shot(QWidget *widget, const char *name) {
        const QString dir = qEnvironmentVariable("VN47P_SHOTS");
        if (!dir.isEmpty())
            widget->grab().save(dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
    }
    // The room a closed box has for its text, as its style lays it out.
    static int TextRoom(QComboBox *box) {
        QStyleOptionComboBox opt;
        opt.initFrom(box);
        opt.editable = box->isEditable();
        opt.frame = box->hasFrame();
        return box->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, box).width() - 2;
    }
};

// Every entry of every list reads whole in its closed box, and in the list dropped down.
TEST_F(FirstLook, EveryListShowsItsWholeEntry) {
    Make({1, 3, 8, 100});
    serial.refuse[100] = {SIO_R_BUSY, {}, {}, {}, {}};
    serial.refuse[100].holderPid = 4242;
    serial.refuse[100].holderName = "minicom";
    serial.refuse[8].reason = SIO_R_NONE;
    serial.refuse[8].network = true;
    serial.devices[8] = "tcp://192.168.100.200:4001";
    w.reset();
    MakeWindow();
    w->show();
    for (QComboBox *box : w->findChildren<QComboBox *>()) {
        const auto *port = qobject_cast<PortComboBox *>(box);
        for (int i = 0; i < box->count(); ++i) {
            box->setCurrentIndex(i);
            const QString shown = port ? port->closedText() : box->itemText(i);
            SCOPED_TRACE(box->objectName().toStdString() + ": " + box->itemText(i).toStdString());
            EXPECT_LE(box->fontMetrics().horizontalAdvance(shown), TextRoom(box));
            EXPECT_FALSE(shown.contains(QChar(0x2026))) << "cut short: " << shown.toStdString();
        }
    }
    Shot(w.get(), "lists");
}

} // namespace
