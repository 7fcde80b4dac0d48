#include "admin/settings/taskdialogs.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "admin/client/inputcheck.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kitview.h"
#include "admin/settings/replytree.h"

namespace {

const KitStringEntry kStrings[] = {
    {61411, QT_TRANSLATE_NOOP("AdminStrings", "Task name can't be empty.")},
    {61466, QT_TRANSLATE_NOOP("AdminStrings", "Characters \"<\" or \">\"  are not allowed.")},
    {61544, QT_TRANSLATE_NOOP("AdminStrings", "Scheduler time can't be empty.")},
    {61580, QT_TRANSLATE_NOOP("AdminStrings", "Please input days of clear user.")},
    {61581, QT_TRANSLATE_NOOP("AdminStrings", "Please input days of clear mail.")},
    {62704, QT_TRANSLATE_NOOP("AdminStrings", "The start time must be less than the end time.")},
    {90910, QT_TRANSLATE_NOOP("AdminStrings", "Please choose what the task does.")},
    {90911, QT_TRANSLATE_NOOP("AdminStrings", "The interval of a repeating task must be greater than 0.")},
};

// Action values and their radio buttons, in the order the dialog offers them.
const std::pair<int, const char*> kActions[] = {
    {0, QT_TRANSLATE_NOOP("Admin", "Send mail to internet")},
    {1, QT_TRANSLATE_NOOP("Admin", "Download system POP3 ")},
    {2, QT_TRANSLATE_NOOP("Admin", "Download ETRN mail")},
    {3, QT_TRANSLATE_NOOP("Admin", "Download user's POP3")},
    {4, QT_TRANSLATE_NOOP("Admin", "Delete user's mail(s)")},
    {5, QT_TRANSLATE_NOOP("Admin", "Deal with unused mailbox(es)")},
};
const int kActionIds[] = {2110, 2111, 2113, 2112, 2114, 2216};
const int kFolderIds[] = {1491, 1492, 1493, 1494, 1061, 1062};
const char* kFolderNames[] = {"Inbox", "Sent", "Draft", "Trash", "Spam", "All other folders"};
const int kDayIds[] = {1290, 1292, 1293, 1287, 1294, 1289, 1288};
const char* kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const int kMinutes = 2;

const QDate kEarliest(1980, 1, 1);
const QDate kLatest(2035, 12, 31);

QStringList Hours() {
    QStringList hours;
    for (int hour = 0; hour <= 24; ++hour)
        hours << QString("%1:00").arg(hour);
    return hours;
}

// Intervals up to the largest the server keeps fit in every unit, so none is ever cut.
KitUnits IntervalUnits() {
    return KitDurationUnits(5, 7, 8, 10);
}

} // namespace

CTimeSpanDlg::CTimeSpanDlg(const TaskTimeSpan& value, QWidget* parent) : CKitDialog(parent), span(value) {
    setWindowTitle(KitTr("Select Time Span"));
}

void CTimeSpanDlg::OnInitDialog() {
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(KitTr("Time Span"), this);
    auto* form = new QFormLayout(group);
    m_start = KitCombo(1291, Hours(), group);
    m_end = KitCombo(1154, Hours(), group);
    form->addRow(KitTr("Start time"), m_start);
    form->addRow(KitTr("End time"), m_end);
    layout->addWidget(group);
    auto* days = new QGroupBox(KitTr("Day of the Week"), this);
    auto* grid = new QGridLayout(days);
    for (int day = 0; day < 7; ++day) {
        m_days[day] = KitCheck(kDayIds[day], KitTr(kDayNames[day]), days);
        m_days[day]->setChecked(span.workday.size() < 7 || span.workday[day] != '0');
        grid->addWidget(m_days[day], day / 4, day % 4);
    }
    layout->addWidget(days);
    layout->addWidget(
        new QLabel(KitTr("Note: If the start and end times are the same, the task will run all day.")));
    AddOkCancel(layout);
    for (auto [box, text] : {std::pair{m_start, span.starttime}, std::pair{m_end, span.endtime}}) {
        const int index = box->findText(text, Qt::MatchFixedString);
        box->setCurrentIndex(index < 0 ? 0 : index);
    }
}

bool CTimeSpanDlg::OnOK() {
    if (m_end->currentIndex() < m_start->currentIndex()) {
        KitMessage(this, 62704, QMessageBox::Warning);
        return false;
    }
    span.starttime = m_start->currentText();
    span.endtime = m_end->currentText();
    span.workday.clear();
    for (QCheckBox* day : m_days)
        span.workday += day->isChecked() ? '1' : '0';
    return true;
}

CTaskDlg::CTaskDlg(QWidget* parent, const ReplyNode* task) : CKitDialog(parent), m_edit(task), m_task(task) {
    setWindowTitle(KitTr(m_edit ? "Edit Task" : "Add Task"));
}

void CTaskDlg::OnInitDialog() {
    auto* layout = new QVBoxLayout(this);
    auto* top = new QFormLayout;
    m_name = KitEdit(2100, 32, KitPlain, this);
    m_name->setEnabled(!m_edit);
    m_enable = KitCheck(2137, KitTr("Enable"), this);
    m_enable->setChecked(true);
    top->addRow(KitTr("Name"), m_name);
    top->addRow(QString(), m_enable);
    layout->addLayout(top);

    auto* type = new QGroupBox(KitTr("Type"), this);
    auto* typeGrid = new QGridLayout(type);
    m_once = KitRadio(2103, KitTr("Once"), type);
    m_repeat = KitRadio(2104, KitTr("Repeat"), type);
    m_date = new QDateEdit(type);
    m_date->setObjectName("1001");
    m_time = new QTimeEdit(type);
    m_time->setObjectName("1002");
    m_time->setDisplayFormat("HH:mm:ss");
    m_date->setDateRange(kEarliest, kLatest);
    m_date->setDate(QDate::currentDate());
    m_time->setTime(QTime::currentTime());
    m_every = new CKitUnitField(2105, 1158, IntervalUnits(), type);
    m_every->SetValue({"30", kMinutes});
    m_spanButton = KitButton(1298, KitTr("Time Span..."), type);
    typeGrid->addWidget(m_once, 0, 0);
    typeGrid->addWidget(m_date, 0, 1);
    typeGrid->addWidget(m_time, 0, 2);
    typeGrid->addWidget(m_repeat, 1, 0);
    typeGrid->addWidget(new QLabel(KitTr("Every")), 1, 1);
    typeGrid->addWidget(m_every, 1, 2);
    typeGrid->addWidget(m_spanButton, 1, 3);
    layout->addWidget(type);

    auto* actions = new QGroupBox(KitTr("Actions"), this);
    auto* actionGrid = new QGridLayout(actions);
    m_actions = new QButtonGroup(this);
    m_actions->setExclusive(true);
    for (int i = 0; i < 6; ++i) {
        auto* radio = KitRadio(kActionIds[i], KitTr(kActions[i].second), actions);
        m_actions->addButton(radio, kActions[i].first);
        actionGrid->addWidget(radio, i, 0);
    }
    m_dialUp = KitCheck(2084, KitTr("Auto dial-up if offline "), actions);
    m_hangUp = KitCheck(2101, KitTr("Hang up after task is complete"), actions);
    actionGrid->addWidget(m_dialUp, 0, 1, 1, 3);
    actionGrid->addWidget(m_hangUp, 1, 1, 1, 3);
    m_clearDays = KitEdit(2109, 4, KitDigits, actions);
    m_clearDays->setText("30");
    actionGrid->addWidget(new QLabel(KitTr("Delete mail(s) older than")), 4, 1);
    actionGrid->addWidget(m_clearDays, 4, 2);
    actionGrid->addWidget(new QLabel(KitTr("days")), 4, 3);
    auto* folders = new QHBoxLayout;
    for (int i = 0; i < 6; ++i) {
        m_folders[i] = KitCheck(kFolderIds[i], KitTr(kFolderNames[i]), actions);
        m_folders[i]->setChecked(true);
        folders->addWidget(m_folders[i]);
    }
    actionGrid->addLayout(folders, 6, 0, 1, 4);
    m_unusedDays = KitEdit(2033, 4, KitDigits, actions);
    m_unusedDays->setText("30");
    m_delete = KitRadio(1495, KitTr("Delete"), actions);
    m_disable = KitRadio(1496, KitTr("Disable"), actions);
    m_delete->setChecked(true);
    auto* unusedGroup = new QButtonGroup(this);
    unusedGroup->addButton(m_delete);
    unusedGroup->addButton(m_disable);
    actionGrid->addWidget(new QLabel(KitTr("Exceed")), 5, 1);
    actionGrid->addWidget(m_unusedDays, 5, 2);
    auto* unused = new QHBoxLayout;
    unused->addWidget(new QLabel(KitTr("days")));
    unused->addWidget(m_delete);
    unused->addWidget(m_disable);
    actionGrid->addLayout(unused, 5, 3);
    layout->addWidget(actions);
    AddOkCancel(layout);

    connect(m_once, &QRadioButton::clicked, this, [this] { UpdateType(); });
    connect(m_repeat, &QRadioButton::clicked, this, [this] { UpdateType(); });
    connect(m_actions, &QButtonGroup::idClicked, this, [this] { UpdateAction(); });
    connect(m_spanButton, &QPushButton::clicked, this, [this] { EditTimeSpan(); });

    if (m_task) {
        LoadTask(*m_task);
    } else {
        m_once->setChecked(true);
        m_actions->button(0)->setChecked(true);
    }
    UpdateType();
    UpdateAction();
}

void CTaskDlg::LoadTask(const ReplyNode& task) {
    QString actionTime, deadDays;
    bool once = false;
    for (const ReplyNode& child : task.children) {
        const QString value = child.Value();
        if (child.tag == "name") {
            m_name->setText(value);
        } else if (child.tag == "type") {
            once = value != "1";
            (once ? m_once : m_repeat)->setChecked(true);
        } else if (child.tag == "action") {
            // Only a known action is chosen: an unknown one must be chosen by the administrator.
            bool ok = false;
            const int action = value.toInt(&ok);
            if (ok && action >= 0 && action <= 5 && value == QString::number(action))
                m_actions->button(action)->setChecked(true);
        } else if (child.tag == "useras") {
            m_dialUp->setChecked(ReplyNumber(value) == 1);
        } else if (child.tag == "closeras") {
            m_hangUp->setChecked(ReplyNumber(value) == 1);
        } else if (child.tag == "enable") {
            m_enable->setChecked(ReplyNumber(value) == 1);
        } else if (child.tag == "actiontime") {
            actionTime = value;
        } else if (child.tag == "deaddays") {
            deadDays = value;
        } else if (child.tag == "lastruntime") {
            m_lastRunTime = value;
        } else if (child.tag == "starttime") {
            m_span.starttime = value;
        } else if (child.tag == "endtime") {
            m_span.endtime = value;
        } else if (child.tag == "workday") {
            m_span.workday = value;
        } else if (child.tag == "folder") {
            for (int i = 0; i < 6; ++i)
                m_folders[i]->setChecked(i >= value.size() || value[i] != '0');
        } else if (child.tag == "unused") {
            (ReplyNumber(value) != 0 ? m_disable : m_delete)->setChecked(true);
        }
    }
    if (once) {
        const QDateTime when = QDateTime::fromSecsSinceEpoch(actionTime.toLongLong());
        m_date->setDate(when.date());
        m_time->setTime(when.time());
        m_every->SetValue({QString(), kMinutes});
    } else {
        m_every->SetStored(actionTime.toULongLong());
    }
    const int action = m_actions->checkedId();
    if (action == 4)
        m_clearDays->setText(deadDays);
    else if (action == 5)
        m_unusedDays->setText(deadDays);
}

void CTaskDlg::UpdateType() {
    const bool once = m_once->isChecked();
    const bool repeat = m_repeat->isChecked();
    m_date->setEnabled(once);
    m_time->setEnabled(once);
    m_every->setEnabled(!once || repeat);
    m_spanButton->setEnabled(!once || repeat);
}

void CTaskDlg::UpdateAction() {
    const int action = m_actions->checkedId();
    const bool transfer = action >= 0 && action <= 3;
    m_dialUp->setEnabled(transfer);
    m_hangUp->setEnabled(transfer);
    m_clearDays->setEnabled(action == 4);
    for (QCheckBox* folder : m_folders)
        folder->setEnabled(action == 4);
    m_unusedDays->setEnabled(action == 5);
    m_delete->setEnabled(action == 5);
    m_disable->setEnabled(action == 5);
}

void CTaskDlg::EditTimeSpan() {
    CTimeSpanDlg dialog(m_span, this);
    if (KitExec(dialog) == QDialog::Accepted)
        m_span = dialog.span;
}

bool CTaskDlg::OnOK() {
    auto refuse = [this](int message, QWidget* focus) {
        KitMessage(this, message, QMessageBox::Warning);
        if (focus)
            focus->setFocus();
        return false;
    };
    if (!m_edit) {
        if (m_name->text().isEmpty())
            return refuse(61411, m_name);
        if (CInputCheck::HasAngleBracket(m_name->text().toStdString()))
            return refuse(61466, m_name);
    }
    if (!m_once->isChecked()) { // a task read without a type repeats
        if (m_every->Edit()->text().isEmpty())
            return refuse(61544, m_every->Edit());
        if (m_every->Stored() == 0)
            return refuse(90911, m_every->Edit());
    }
    const int action = m_actions->checkedId();
    if (action < 0)
        return refuse(90910, nullptr);
    if (action == 4 && m_clearDays->text().toLongLong() <= 0)
        return refuse(61581, m_clearDays);
    if (action == 5 && m_unusedDays->text().toLongLong() <= 0)
        return refuse(61580, m_unusedDays);
    return true;
}

uint64_t CTaskDlg::OnceTime() const {
    const QDateTime when(m_date->date(), m_time->time(), Qt::LocalTime);
    const qint64 seconds = when.isValid() ? when.toSecsSinceEpoch() : QDateTime::currentSecsSinceEpoch();
    return seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
}

void CTaskDlg::BuildTaskBody(CAdminRequest& request) const {
    const bool once = m_once->isChecked();
    const int action = m_actions->checkedId();
    request.Text("name", m_name->text().toStdString())
        .Flag("useras", m_dialUp->isChecked())
        .Flag("closeras", m_hangUp->isChecked())
        .Flag("enable", m_enable->isChecked())
        .Flag("type", !once)
        .Number("actiontime", once ? OnceTime() : m_every->Stored())
        .Text("lastruntime", m_lastRunTime.toStdString());
    if (action == 4)
        request.Text("deaddays", m_clearDays->text().toStdString());
    else if (action == 5)
        request.Text("deaddays", m_unusedDays->text().toStdString());
    QString folders;
    for (QCheckBox* folder : m_folders)
        folders += folder->isChecked() ? '1' : '0';
    request.Number("action", static_cast<uint64_t>(action))
        .Text("starttime", m_span.starttime.toStdString())
        .Text("endtime", m_span.endtime.toStdString())
        .Text("workday", m_span.workday.toStdString())
        .Text("folder", folders.toStdString())
        .Flag("unused", m_disable->isChecked());
}

void RegisterTaskDialogStrings() {
    KitAddStrings(kStrings);
}
