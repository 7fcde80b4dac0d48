#pragma once

// The task dialogs of the scheduler view: "Add Task" and "Edit Task" (one class, the name
// fixed when editing) and "Select Time Span".

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>

#include "admin/client/adminrequest.h"
#include "admin/kit/kitdialog.h"
#include "admin/kit/kitfields.h"

struct ReplyNode;

// What the time span dialog edits: empty until it was confirmed once for the task.
struct TaskTimeSpan {
    QString starttime, endtime, workday;
};

class CTimeSpanDlg : public CKitDialog {
  public:
    explicit CTimeSpanDlg(const TaskTimeSpan& span, QWidget* parent = nullptr);
    void OnInitDialog() override;
    bool OnOK() override;
    TaskTimeSpan span;

  private:
    QComboBox *m_start = nullptr, *m_end = nullptr;
    QCheckBox* m_days[7] = {};
};

class CTaskDlg : public CKitDialog {
  public:
    // Without a task: "Add Task". With the get reply of a task: "Edit Task" with its values.
    explicit CTaskDlg(QWidget* parent = nullptr, const ReplyNode* task = nullptr);
    void OnInitDialog() override;
    bool OnOK() override;
    // The task's elements in the order the server stores them (ready after OK).
    void BuildTaskBody(CAdminRequest& request) const;
    // The moment of a once task: the pickers' local date and time, daylight saving included.
    uint64_t OnceTime() const;

  private:
    void LoadTask(const ReplyNode& task);
    void UpdateType();
    void UpdateAction();
    void EditTimeSpan();
    bool m_edit;
    const ReplyNode* m_task;
    QString m_lastRunTime;
    TaskTimeSpan m_span;
    QLineEdit *m_name = nullptr, *m_clearDays = nullptr, *m_unusedDays = nullptr;
    QCheckBox *m_enable = nullptr, *m_dialUp = nullptr, *m_hangUp = nullptr;
    QRadioButton *m_once = nullptr, *m_repeat = nullptr, *m_delete = nullptr, *m_disable = nullptr;
    QDateEdit* m_date = nullptr;
    QTimeEdit* m_time = nullptr;
    CKitUnitField* m_every = nullptr;
    QPushButton* m_spanButton = nullptr;
    QButtonGroup* m_actions = nullptr;
    QCheckBox* m_folders[6] = {};
};

void RegisterTaskDialogStrings();
