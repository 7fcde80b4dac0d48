#pragma once

// What the views' tests use (linked into the kit, used only by tests): an in-process scripted
// transport, a connection without a window, a recorder of message boxes, a way to run modal
// dialogs from a script, control access by control id, and screenshots.

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QString>
#include <QWidget>

#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

class QTreeWidget;

#include "admin/frame/features.h"
#include "admin/kit/kitdialog.h"
#include "admin/kit/kitfiles.h"

// Answers every request in the process from a script while it lives (SetAdminRequestResponder).
class CScriptedTransport {
  public:
    CScriptedTransport();
    ~CScriptedTransport();
    CScriptedTransport(const CScriptedTransport&) = delete;
    CScriptedTransport& operator=(const CScriptedTransport&) = delete;

    // The next request whose command code is `command` ("1031110", or "" for any) gets the
    // reply; replies are used in order. A request without a scripted reply gets the default.
    void Expect(const std::string& command, const std::string& reply);
    // A reply "<protocol><result>text</result>" + body + "</protocol>".
    static std::string Reply(const std::string& result, const std::string& body = {});
    // A successful domain list (103.10.15) of ordinary domains with these names.
    static std::string DomainNames(std::initializer_list<const char*> names);
    void SetDefaultReply(const std::string& reply) { m_default = reply; }

    const std::vector<std::string>& Requests() const { return m_requests; }
    std::vector<std::string> Commands() const;
    // The last request with the command code ("" when none).
    std::string LastRequest(const std::string& command) const;
    int Count(const std::string& command) const;
    size_t Pending() const { return m_script.size(); }
    void Clear() { m_requests.clear(); }

  private:
    std::string Answer(const std::string& request);
    std::deque<std::pair<std::string, std::string>> m_script;
    std::vector<std::string> m_requests;
    std::string m_default;
};

// The command code of a request ("1031110").
std::string KitRequestCommand(const std::string& request);
// The request's elements after the command, in order: tag and decoded text (a nested
// element gives its tag and its inner markup).
std::vector<std::pair<std::string, std::string>> KitRequestFields(const std::string& request);
// The first element of that name ("" when missing).
std::string KitRequestField(const std::string& request, const std::string& name);

// A connection without a window; SelectFeature and SetMainDomain are recorded.
class CFakeConnection : public IViewConnection {
  public:
    QString mainDomain;
    int userType = 0;
    QStringList adminRange;
    QString userName = QStringLiteral("admin");
    std::vector<int> selected;
    std::vector<int> pages; // of SelectFeaturePage, in order
    int refreshes = 0;
    QWidget* parent = nullptr;
    QString host = QStringLiteral("127.0.0.1");
    int port = 0;
    QString GetMainDomain() const override { return mainDomain; }
    void SetMainDomain(const QString& domain) override { mainDomain = domain; }
    int GetUserType() const override { return userType; }
    QStringList GetAdminRange() const override { return adminRange; }
    QString GetUserName() const override { return userName; }
    void SelectFeature(int index) override { selected.push_back(index); }
    void SelectFeaturePage(int index, int page) override {
        selected.push_back(index);
        pages.push_back(page);
    }
    void RefreshCurrentView() override { ++refreshes; }
    QWidget* DialogParent() const override { return parent; }
    QString GetHost() const override { return host; }
    int GetPort() const override { return port; }
    void SetPort(int newPort) override { port = newPort; }
};

// Records every message box (AdminMessage hook) and answers with the scripted buttons
// (default OK) while it lives.
class CMessageRecorder {
  public:
    CMessageRecorder();
    ~CMessageRecorder();
    struct Box {
        QString text;
        QMessageBox::Icon icon;
    };
    std::vector<Box> boxes;
    std::deque<int> answers;
    QStringList Texts() const;
    QString Last() const { return boxes.empty() ? QString() : boxes.back().text; }
    void Clear() { boxes.clear(); }
};

// Runs the scripted steps for the modal dialogs KitExec opens, one step per dialog, in
// order; a dialog without a step is cancelled. Each step returns the dialog's result (use
// PressButton). Installed while it lives.
class CModalScript {
  public:
    CModalScript();
    ~CModalScript();
    void Then(std::function<int(CKitDialog& dialog)> step) { m_steps.push_back(std::move(step)); }
    int Opened() const { return m_opened; }
    size_t Pending() const { return m_steps.size(); }

  private:
    std::deque<std::function<int(CKitDialog&)>> m_steps;
    int m_opened = 0;
};

// The control with the id (object name) under root; nullptr when none.
template <class T> T* KitControl(QWidget* root, int id) {
    return root->findChild<T*>(QString::number(id));
}
// Sets an edit's text as typed (validators apply: lower case, digits, length).
bool KitType(QWidget* root, int id, const QString& text);
bool KitSetChecked(QWidget* root, int id, bool checked); // clicks when the state differs
bool KitSelect(QWidget* root, int id, int index);        // combo box entry
bool KitSelectText(QWidget* root, int id, const QString& text);
// Clicks the button; returns the dialog's result once it has closed, -1 while it is open.
int PressButton(CKitDialog& dialog, int id);
// Clicks a row of a report list with the mouse (with ctrl adds to the selection).
void KitClickRow(QWidget* list, int row, bool ctrl = false);

// Answers the file dialogs from a list while it lives.
class CScriptedFileDialogs : public IKitFileDialogs {
  public:
    CScriptedFileDialogs();
    ~CScriptedFileDialogs() override;
    std::deque<QString> files;
    QString proposed; // the last proposed save name
    QString OpenFileName(QWidget*, const QString&, const QString&) override;
    QString SaveFileName(QWidget*, const QString&, const QString&, const QString&) override;
    QString SaveFileNameProposed(QWidget*, const QString&, const QString&, const QString&,
                                 const QString& name) override;
    // The next entry of files, as the chosen folder.
    QString FolderName(QWidget*, const QString&, const QString&) override;
    // The next entry of files, as the chosen program; counts the programs asked for.
    QString ProgramName(QWidget*, const QString&) override;
    int programsAsked = 0;
};

// Writes a picture of the widget to <bin>/../screens/<name>.png (shown and laid out first);
// returns the path.
QString KitScreenshotFile(QWidget* widget, const QString& name);
// The captions under root (labels, buttons, group and tab titles, list headers, the choices of
// fixed lists) that are narrower on screen than their text's font-metrics width, each as
// "object name: text". Only visible widgets count.
QStringList KitCutCaptions(QWidget* root);
// The cells of a list column whose icon and text need more than the column's width.
QStringList KitCutCells(QTreeWidget* list, int column);
// The picture, and a failure of the test for each caption it shows cut.
inline QString KitScreenshot(QWidget* widget, const QString& name) {
    const QString path = KitScreenshotFile(widget, name);
    for (const QString& caption : KitCutCaptions(widget))
        ADD_FAILURE() << name.toStdString() << ": caption cut: " << caption.toStdString();
    return path;
}
