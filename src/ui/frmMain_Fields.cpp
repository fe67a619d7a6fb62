// The fields of one module: which of them a reply filled, and their clearing when the window
// turns to another module.
#include "frmMain.h"

#include "PortComboBox.h"
#include "frmMain_Lamp.h"
#include "serial/cComm.h"
#include "ui_frmMain.h"

#include <QComboBox>
#include <QLineEdit>
#include <QLocale>

namespace vn47p {

void frmMain::WatchFields() {
    m_lampUnread = ui->autosenden->fillColor();
    // What the operator types or chooses is his own, whichever module it goes to.
    for (QLineEdit *e : {ui->TC, ui->Module_T, ui->tadjust, ui->random_ID, ui->fhGPRSaddr, ui->SNEDTIME})
        connect(e, &QLineEdit::textEdited, this, [this, e] { m_readFields.erase(e); });
    for (QComboBox *c : {ui->protocol, ui->bt, ui->UP_speed1, ui->usart_stop, ui->usart_PS}) {
        connect(c, qOverload<int>(&QComboBox::activated), this, [this, c] { m_readFields.erase(c); });
        if (c->lineEdit())
            connect(c->lineEdit(), &QLineEdit::textEdited, this, [this, c] { m_readFields.erase(c); });
    }
    connect(ui->ComboPort, qOverload<int>(&QComboBox::currentIndexChanged), this, &frmMain::ForgetOtherModule);
    connect(ui->Slaveaddr, &QLineEdit::textChanged, this, &frmMain::ForgetOtherModule);
}

void frmMain::NoteValuesFrom(const ByteFrame &reply, const device::ReplyUpdate &u) {
    const std::pair<bool, QWidget *> filled[] = {
        {bool(u.TC), ui->TC},
        {bool(u.Module_T), ui->Module_T},
        {bool(u.tadjust), ui->tadjust},
        {bool(u.random_ID), ui->random_ID},
        {bool(u.fhGPRSaddr), ui->fhGPRSaddr},
        {bool(u.SNEDTIME), ui->SNEDTIME},
        {bool(u.autosendenColor), ui->autosenden},
        {bool(u.protocol), ui->protocol},
        {bool(u.bt), ui->bt},
        {bool(u.UP_speed1), ui->UP_speed1},
        {bool(u.usart_stop), ui->usart_stop},
        {bool(u.usart_PS), ui->usart_PS},
    };
    bool any = false;
    for (const auto &[set, field] : filled) {
        if (set)
            m_readFields.insert(field);
        any = any || set;
    }
    if (!any || !oComm || reply.empty())
        return;
    m_valuesFrom = ValuesFrom{oComm->Port(), device::ReadWholeNumber(ui->Slaveaddr->text(), QLocale()), reply[0]};
}

void frmMain::ForgetOtherModule() {
    if (!m_valuesFrom || m_readFields.empty())
        return;
    const int entry = ui->ComboPort->currentIndex();
    // A list made afresh has no choice for a moment; that turns to no other module.
    if (entry < 0)
        return;
    const std::optional<std::int64_t> station = device::ReadWholeNumber(ui->Slaveaddr->text(), QLocale());
    const bool samePort = PortOfEntry(entry) == m_valuesFrom->port;
    // The module answers a broadcast with its own address: 地址 turned from 0 to that address,
    // or back, still names the module that answered.
    const bool sameStation = m_followingModule || station == m_valuesFrom->asked ||
                             (station && *station == m_valuesFrom->answered && m_valuesFrom->asked == 0);
    if (samePort && sameStation)
        return;
    for (QWidget *field : m_readFields) {
        if (auto *e = qobject_cast<QLineEdit *>(field)) {
            e->clear();
        } else if (auto *c = qobject_cast<QComboBox *>(field)) {
            c->setCurrentIndex(-1);
            if (c == ui->protocol)
                c->setEditText(QStringLiteral("请选择"));
        } else if (field == ui->autosenden) {
            ui->autosenden->setFillColor(m_lampUnread);
        }
    }
    m_readFields.clear();
    m_valuesFrom.reset();
}

} // namespace vn47p
