#include "admin/kit/kittest.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>
#include <QTextEdit>

#include "admin/client/admintransport.h"
#include "admin/frame/messages.h"
#include "admin/kit/kitfields.h"
#include "common/xmldoc.h"

std::string KitRequestCommand(const std::string& request) {
    const size_t begin = request.find("<command>");
    const size_t end = request.find("</command>");
    if (begin == std::string::npos || end == std::string::npos || end < begin)
        return {};
    return request.substr(begin + 9, end - begin - 9);
}

std::vector<std::pair<std::string, std::string>> KitRequestFields(const std::string& request) {
    std::string text = request;
    if (text.find("<protocol>") == std::string::npos)
        text = "<protocol>" + text + "</protocol>";
    CXmlDoc doc;
    doc.SetDoc(text);
    doc.ResetPos();
    std::vector<std::pair<std::string, std::string>> fields;
    if (!doc.FindElem("protocol"))
        return fields;
    while (doc.FindChildElem()) {
        const std::string tag = doc.GetChildTagName();
        if (tag == "command")
            continue;
        std::string data = doc.GetChildData();
        if (data.empty()) {
            std::string sub = doc.GetChildSubDoc();
            const size_t open = sub.find('>');
            const size_t close = sub.rfind("</");
            if (open != std::string::npos && close != std::string::npos && close > open)
                data = sub.substr(open + 1, close - open - 1);
        }
        fields.emplace_back(tag, data);
    }
    return fields;
}

std::string KitRequestField(const std::string& request, const std::string& name) {
    for (const auto& [tag, value] : KitRequestFields(request))
        if (tag == name)
            return value;
    return {};
}

CScriptedTransport::CScriptedTransport() : m_default(Reply("success")) {
    SetAdminRequestResponder([this](const std::string& request) { return Answer(request); });
}

CScriptedTransport::~CScriptedTransport() {
    SetAdminRequestResponder(nullptr);
}

void CScriptedTransport::Expect(const std::string& command, const std::string& reply) {
    m_script.emplace_back(command, reply);
}

std::string CScriptedTransport::DomainNames(std::initializer_list<const char*> names) {
    std::string body = "<domain>";
    for (const char* name : names)
        body += std::string("<item><domain>") + name + "</domain><type>0</type></item>";
    return Reply("success", body + "</domain>");
}

std::string CScriptedTransport::Reply(const std::string& result, const std::string& body) {
    return "<protocol><result>" + result + "</result>" + body + "</protocol>";
}

std::vector<std::string> CScriptedTransport::Commands() const {
    std::vector<std::string> commands;
    for (const std::string& request : m_requests)
        commands.push_back(KitRequestCommand(request));
    return commands;
}

std::string CScriptedTransport::LastRequest(const std::string& command) const {
    for (auto it = m_requests.rbegin(); it != m_requests.rend(); ++it)
        if (KitRequestCommand(*it) == command)
            return *it;
    return {};
}

int CScriptedTransport::Count(const std::string& command) const {
    int count = 0;
    for (const std::string& request : m_requests)
        count += KitRequestCommand(request) == command;
    return count;
}

std::string CScriptedTransport::Answer(const std::string& request) {
    m_requests.push_back(request);
    const std::string command = KitRequestCommand(request);
    for (auto it = m_script.begin(); it != m_script.end(); ++it) {
        if (it->first.empty() || it->first == command) {
            std::string reply = it->second;
            m_script.erase(it);
            return reply;
        }
    }
    return m_default;
}

CMessageRecorder::CMessageRecorder() {
    SetAdminMessageHook([this](const QString& text, QMessageBox::Icon icon) {
        boxes.push_back({text, icon});
        if (answers.empty())
            return static_cast<int>(QMessageBox::Ok);
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    });
}

CMessageRecorder::~CMessageRecorder() {
    SetAdminMessageHook(nullptr);
}

QStringList CMessageRecorder::Texts() const {
    QStringList texts;
    for (const Box& box : boxes)
        texts << box.text;
    return texts;
}

CModalScript::CModalScript() {
    SetKitModalHook([this](CKitDialog& dialog) {
        ++m_opened;
        dialog.show();
        QApplication::processEvents();
        if (m_steps.empty()) {
            dialog.reject();
            return static_cast<int>(QDialog::Rejected);
        }
        auto step = std::move(m_steps.front());
        m_steps.pop_front();
        const int result = step(dialog);
        if (dialog.isVisible())
            dialog.reject();
        return result;
    });
}

CModalScript::~CModalScript() {
    SetKitModalHook(nullptr);
}

bool KitType(QWidget* root, int id, const QString& text) {
    if (auto* edit = KitControl<QLineEdit>(root, id)) {
        edit->setFocus();
        edit->selectAll();
        edit->del();
        // QTest types ASCII only; other characters go as key events carrying their text.
        for (QChar c : text) {
            if (c.unicode() < 0x80)
                QTest::keyClick(edit, c.toLatin1());
            else
                QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
        return true;
    }
    if (auto* edit = KitControl<QTextEdit>(root, id)) {
        edit->setPlainText(text);
        return true;
    }
    return false;
}

bool KitSetChecked(QWidget* root, int id, bool checked) {
    auto* button = KitControl<QAbstractButton>(root, id);
    if (!button)
        return false;
    if (button->isChecked() != checked)
        button->click();
    return true;
}

bool KitSelect(QWidget* root, int id, int index) {
    auto* box = KitControl<QComboBox>(root, id);
    if (!box)
        return false;
    box->setCurrentIndex(index);
    return true;
}

bool KitSelectText(QWidget* root, int id, const QString& text) {
    auto* box = KitControl<QComboBox>(root, id);
    if (!box)
        return false;
    const int index = box->findText(text);
    if (index < 0)
        return false;
    box->setCurrentIndex(index);
    return true;
}

int PressButton(CKitDialog& dialog, int id) {
    auto* button = KitControl<QAbstractButton>(&dialog, id);
    if (!button)
        return -2;
    button->click();
    QApplication::processEvents();
    return dialog.isVisible() ? -1 : dialog.result();
}

void KitClickRow(QWidget* list, int row, bool ctrl) {
    auto* tree = qobject_cast<QTreeWidget*>(list);
    if (!tree || !tree->topLevelItem(row))
        return;
    const QRect rect = tree->visualItemRect(tree->topLevelItem(row));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, ctrl ? Qt::ControlModifier : Qt::NoModifier,
                      rect.center());
    QApplication::processEvents();
}

CScriptedFileDialogs::CScriptedFileDialogs() {
    SetKitFileDialogs(this);
}

CScriptedFileDialogs::~CScriptedFileDialogs() {
    SetKitFileDialogs(nullptr);
}

QString CScriptedFileDialogs::OpenFileName(QWidget*, const QString&, const QString&) {
    if (files.empty())
        return {};
    QString file = files.front();
    files.pop_front();
    return file;
}

QString CScriptedFileDialogs::FolderName(QWidget* parent, const QString& caption, const QString& start) {
    (void)start;
    return OpenFileName(parent, caption, {});
}

QString CScriptedFileDialogs::ProgramName(QWidget* parent, const QString& caption) {
    ++programsAsked;
    return OpenFileName(parent, caption, {});
}

QString CScriptedFileDialogs::SaveFileName(QWidget*, const QString&, const QString&, const QString&) {
    return OpenFileName(nullptr, {}, {});
}

QString CScriptedFileDialogs::SaveFileNameProposed(QWidget*, const QString&, const QString&, const QString&,
                                                   const QString& name) {
    proposed = name;
    return OpenFileName(nullptr, {}, {});
}

namespace {

// The widest line of a caption as drawn (mnemonic ampersands are not drawn).
int CaptionWidth(const QFontMetrics& metrics, QString text) {
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
}

QString Named(const QWidget* widget, const QString& text) {
    return (widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                           : widget->objectName()) +
           QStringLiteral(": ") + text;
}

} // namespace

QStringList KitCutCaptions(QWidget* root) {
    QStringList cut;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        if (!widget->isVisible() || widget->width() <= 0)
            continue;
        // What a parent cuts off is not shown either.
        QRect shown = widget->rect();
        for (QWidget* up = widget; !up->isWindow() && up->parentWidget(); up = up->parentWidget())
            shown = shown.translated(up->pos()) & up->parentWidget()->rect();
        if (shown.isEmpty())
            continue;
        const int hidden = widget->width() - shown.width();
        const QFontMetrics metrics = widget->fontMetrics();
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (!label->wordWrap() && !label->text().isEmpty() && label->pixmap().isNull() &&
                Qt::mightBeRichText(label->text()) == false &&
                CaptionWidth(metrics, label->text()) > label->contentsRect().width() - hidden)
                cut << Named(label, label->text());
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            if (!button->text().isEmpty() && button->sizeHint().width() > button->width() - hidden &&
                (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button) ||
                 CaptionWidth(metrics, button->text()) + 4 > button->width() - hidden))
                cut << Named(button, button->text());
        } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
            if (!group->title().isEmpty() &&
                CaptionWidth(metrics, group->title()) + 16 > group->width() - hidden)
                cut << Named(group, group->title());
        } else if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
            // Tabs behind the bar's scroll arrows are not cut: the arrows bring them in view.
            for (int i = 0; i < tabs->count(); ++i)
                if (tabs->tabRect(i).width() < CaptionWidth(metrics, tabs->tabText(i)))
                    cut << Named(tabs, tabs->tabText(i));
        } else if (auto* header = qobject_cast<QHeaderView*>(widget)) {
            if (header->orientation() != Qt::Horizontal || !header->model())
                continue;
            const int margin = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
            for (int i = 0; i < header->count(); ++i) {
                const QString text = header->model()->headerData(i, Qt::Horizontal).toString();
                if (!header->isSectionHidden(i) && header->sectionSize(i) > 0 &&
                    header->sectionSize(i) < CaptionWidth(metrics, text) + margin)
                    cut << Named(header, text);
            }
        } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            // A path field shows the path it holds, and at least a usual one, whole.
            if (!edit->property("kitPath").toBool())
                continue;
            const QMargins margins = edit->textMargins();
            const int room = edit->width() - hidden - margins.left() - margins.right() - 4 -
                             2 * edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
            for (const QString& text : {edit->text(), KitUsualPath()})
                if (metrics.horizontalAdvance(text) > room)
                    cut << Named(edit, text);
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            // Fixed lists: every choice is a caption; typed boxes hold data.
            if (combo->isEditable())
                continue;
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.editable = false;
            const int room =
                combo->style()
                    ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo)
                    .width() -
                hidden;
            for (int i = 0; i < combo->count(); ++i) {
                const int icon = combo->itemIcon(i).isNull() ? 0 : combo->iconSize().width() + 4;
                if (CaptionWidth(metrics, combo->itemText(i)) + icon > room)
                    cut << Named(combo, combo->itemText(i));
            }
        }
    }
    return cut;
}

QStringList KitCutCells(QTreeWidget* list, int column) {
    QStringList cut;
    // The item delegate keeps a margin on either side of the text, and of the icon where
    // there is one.
    const int margin = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
    const int iconWidth = list->iconSize().isValid() ? list->iconSize().width()
                                                     : list->style()->pixelMetric(QStyle::PM_SmallIconSize);
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = list->topLevelItem(row);
        const int icon = item->icon(column).isNull() ? 0 : iconWidth + margin;
        const int room = list->visualRect(list->indexFromItem(item, column)).width();
        if (icon + list->fontMetrics().horizontalAdvance(item->text(column)) + margin > room)
            cut << item->text(column);
    }
    return cut;
}

QString KitScreenshotFile(QWidget* widget, const QString& name) {
    const QString folder =
#ifdef DORVEX_BIN_DIR
        QStringLiteral(DORVEX_BIN_DIR) + QStringLiteral("/../screens");
#else
        QDir::currentPath() + QStringLiteral("/screens");
#endif
    QDir().mkpath(folder);
    if (!widget->isVisible())
        widget->show();
    QApplication::processEvents();
    const QString path = QDir(folder).absoluteFilePath(name + QStringLiteral(".png"));
    widget->grab().save(path);
    return path;
}
