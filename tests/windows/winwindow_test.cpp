// The window under Wine, end to end: the Windows serial layer and real timers against vn47p-sim,
// which the Windows stage starts on a pseudo-terminal and Wine maps as a COM port. 全部读取
// must fill every field with what the simulator holds, as on Linux. Runs only when the stage
// says which COM port the simulator is on (VN47P_WINDOW_SIM_COM), since CTest alone has none.
#include "support/WindowHarness.h"
#include "ui/Chinese.h"
#include "ui/frmMain_Lamp.h"

#include <QApplication>
#include <QLocale>
#include <QPixmap>
#include <QTest>
#include <gtest/gtest.h>

namespace vn47p {
namespace {

// How tests/windows/run.sh starts the simulator for this test: a module away from every
// default, sending on its own and answering in two parts.
constexpr int kAddress = 7;
constexpr const char *kRate = "19200";
constexpr std::uint16_t kId = 4660;
constexpr int kIntervalTenths = 25;
constexpr int kBatchWaitMs = 30000;

bool IsNumberText(const QString &s) {
    bool ok = false;
    s.toDouble(&ok);
    return ok;
}

class WindowOnWine : public ::testing::Test, public test::RealWindow {
protected:
    void SetUp() override {
        m_com = qEnvironmentVariableIntValue("VN47P_WINDOW_SIM_COM");
        if (m_com <= 0)
            GTEST_SKIP() << "no simulator: the Windows stage (tests/windows/run.sh) starts one";
        QLocale::setDefault(QLocale::c());
        // As the program starts: the Song face and Qt's Chinese texts.
        InstallChinese(*qApp);
        MakeWindow();
        w->show();
    }
    int m_com = 0;
};

TEST_F(WindowOnWine, ReadAllFillsEveryFieldFromTheSimulatorOnAComPort) {
    QComboBox *ports = Combo("ComboPort");
    ports->setCurrentIndex(ports->findText(QStringLiteral("COM%1").arg(m_com)));
    ASSERT_GE(ports->currentIndex(), 0) << "COM" << m_com << " is not in the system's port list";
    Combo("Combt")->setCurrentIndex(Combo("Combt")->findText(QString::fromLatin1(kRate)));
    Combo("StopBit")->setCurrentIndex(Combo("StopBit")->findText("2"));
    Combo("Parity")->setCurrentIndex(Combo("Parity")->findText("Even"));
    Click("cmdOpenPort");
    ASSERT_TRUE(w->oComm->PortOpen());
    Edit("Slaveaddr")->setText(QString::number(kAddress));
    // Texts no reply could leave there, so that each field shows it was filled.
    for (const char *field : {"TC", "fhGPRSaddr", "SNEDTIME", "tadjust", "random_ID"})
        Edit(field)->setText("x");

    Button("cmdReadAll")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Button("cmdReadAll")->isEnabled(); }, kBatchWaitMs));

    // The two block reads and the hardware ID's, and whatever the module sent on its own meanwhile.
    EXPECT_GE(Received(), 3);
    EXPECT_TRUE(IsNumberText(Edit("TC")->text())) << Edit("TC")->text().toStdString();
    EXPECT_EQ(Get<LampWidget>("autosenden")->fillColor(), QColor(255, 0, 0));
    EXPECT_EQ(Combo("UP_speed1")->currentText(), "PT100");
    EXPECT_EQ(Edit("fhGPRSaddr")->text(), QString::number(kAddress));
    EXPECT_EQ(Edit("SNEDTIME")->text(), QString::number(kIntervalTenths));
    EXPECT_EQ(Combo("usart_stop")->currentText(), "2.0");
    EXPECT_EQ(Combo("bt")->currentText(), kRate);
    EXPECT_GE(Combo("protocol")->currentIndex(), 0);
    EXPECT_EQ(Combo("usart_PS")->currentText(), "EVEN");
    EXPECT_EQ(Edit("tadjust")->text(), "0");
    EXPECT_EQ(Edit("random_ID")->text(), QString::number(kId));
    EXPECT_TRUE(boxes.shown.empty());

    // The window as it is now, for the README, when the stage asks for it.
    const QString shot = qEnvironmentVariable("VN47P_WINDOW_SHOT");
    if (!shot.isEmpty()) {
        EXPECT_TRUE(w->grab().save(shot));
    }
}

} // namespace
} // namespace vn47p
