#include "admin/settings/certview.h"

#include <QFile>
#include <QFileInfo>
#include <QHeaderView>

#include <filesystem>

#include "admin/client/adminrequest.h"
#include "admin/client/admintransport.h"
#include "admin/kit/kitfiles.h"
#include "admin/kit/kitstrings.h"
#include "admin/monitor/desktopfiles.h"
#include "admin/settings/certdialogs.h"
#include "admin/settings/replytree.h"
#include "common/xmldoc.h"
#include "platform/atomicwrite.h"

namespace {

const KitStringEntry kStrings[] = {
    {62734, QT_TRANSLATE_NOOP("AdminStrings", "SSL Certificate")},
    {62735, QT_TRANSLATE_NOOP("AdminStrings", "Name")},
    {62736, QT_TRANSLATE_NOOP("AdminStrings", "Type")},
    {62737, QT_TRANSLATE_NOOP("AdminStrings", "Issuer")},
    {62738, QT_TRANSLATE_NOOP("AdminStrings", "Subject")},
    {62739, QT_TRANSLATE_NOOP("AdminStrings", "Expire")},
    {62740, QT_TRANSLATE_NOOP("AdminStrings", "Status")},
    {62743, QT_TRANSLATE_NOOP("AdminStrings", "Active")},
    {62744, QT_TRANSLATE_NOOP("AdminStrings", "Inactive")},
    {62747, QT_TRANSLATE_NOOP("AdminStrings", "Can not Open File")},
    {62748,
     QT_TRANSLATE_NOOP("AdminStrings", "New certificate is active.\nYou should restart mail server now.")},
    {62920, QT_TRANSLATE_NOOP("AdminStrings", "Server REQ")},
    {62921, QT_TRANSLATE_NOOP("AdminStrings", "Server CA")},
    {62922, QT_TRANSLATE_NOOP("AdminStrings", "Email REQ")},
    {62923, QT_TRANSLATE_NOOP("AdminStrings", "Email CA")},
    {90922, QT_TRANSLATE_NOOP("AdminStrings", "New...")},
    {90923, QT_TRANSLATE_NOOP("AdminStrings", "View...")},
    {90924, QT_TRANSLATE_NOOP("AdminStrings", "Import...")},
    {90925, QT_TRANSLATE_NOOP("AdminStrings", "Export...")},
    {90926, QT_TRANSLATE_NOOP("AdminStrings", "Activate")},
    {90921, QT_TRANSLATE_NOOP("AdminStrings",
                              "The private key of %1 lets anyone who holds the file act as this server. "
                              "Export it anyway?")},
};

const int kCertImage = 15;
const int kRequestImage = 35; // a plain document: a request is no certificate yet

// The menu items of each pop-up, by its button.
const std::pair<int, std::vector<std::pair<int, const char*>>> kPopUps[] = {
    {1326, {{32801, "New Request ..."}, {32800, "New Certificate ..."}}},
    {1331, {{32802, "View Details ..."}, {32804, "View Request ..."}, {32803, "View Certificate ..."}}},
    {1328, {{32805, "Import New Certificate ..."}, {32806, "Import Signed Certificate ..."}}},
    {1332,
     {{32807, "Export Certificate ..."}, {32808, "Export Request ..."}, {32809, "Export Private Key ..."}}},
};

bool IsCertificate(int type) {
    return type == 1 || type == 3;
}

int KindText(int type) {
    return type == 1 ? 62921 : type == 2 ? 62922 : type == 3 ? 62923 : 62920;
}

KitSortState g_sort;

// A whole file as bytes; false when it cannot be read.
bool ReadBytes(const QString& path, std::string& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = file.readAll();
    if (file.error() != QFile::NoError)
        return false;
    bytes.assign(data.constData(), static_cast<size_t>(data.size()));
    return true;
}

} // namespace

QString CertCommonName(const QString& dn) {
    const qsizetype at = dn.indexOf("CN=");
    if (at < 0)
        return {};
    const qsizetype begin = at + 3;
    const qsizetype end = dn.indexOf('/', begin);
    return dn.mid(begin, end < 0 ? -1 : end - begin);
}

CSSLCertView::CSSLCertView(IViewConnection* connection, QWidget* parent)
    : CKitListView(connection, g_sort, 1334, parent) {
    for (int caption : {62735, 62736, 62737, 62738, 62739, 62740})
        AddColumn(caption, caption == 62736   ? 100
                           : caption == 62740 ? 80
                           : caption == 62739 ? 200 // the whole "yyyy-mm-dd hh:mm:ss GMT"
                                              : 150);
    for (const auto& [button, items] : kPopUps) {
        QMenu* menu = new QMenu(this);
        for (const auto& [id, text] : items) {
            QAction* action = menu->addAction(KitTr(text));
            action->setObjectName(QString::number(id));
            connect(action, &QAction::triggered, this, [this, command = id] { RunCommand(command); });
            m_actions[id] = action;
        }
        m_menus[button] = menu;
    }
    const std::pair<int, int> menuButtons[] = {{1326, 90922}, {1331, 90923}, {1328, 90924}, {1332, 90925}};
    for (const auto& [button, caption] : menuButtons)
        AddButton(button, caption, OtherRole, [this, id = button] {
            QPushButton* self = Button(id);
            PopUp(id)->popup(self->mapToGlobal(QPoint(0, self->height())));
        });
    AddButton(1330, KitText::Remove, OtherRole, [this] { OnRemove(); });
    AddButton(1333, 90926, OtherRole, [this] { OnActivate(); });
    AddButton(1329, KitText::Refresh, RefreshRole);
    m_deleteKeyDeletes = false;
    List()->header()->setSectionsClickable(false); // the rows stay in name order
    SetState(NothingSelected);
}

QMenu* CSSLCertView::PopUp(int buttonId) const {
    auto it = m_menus.find(buttonId);
    return it == m_menus.end() ? nullptr : it->second;
}

bool CSSLCertView::IsCommandEnabled(int command) const {
    auto it = m_actions.find(command);
    return it != m_actions.end() && it->second->isEnabled();
}

bool CSSLCertView::RunCommand(int command) {
    if (!IsCommandEnabled(command))
        return false;
    switch (command) {
    case NewCertificate:
        OnNewEntry(false);
        break;
    case NewRequest:
        OnNewEntry(true);
        break;
    case ViewDetails:
        OnViewDetails();
        break;
    case ViewCertificate:
        OnViewFile(true);
        break;
    case ViewRequest:
        OnViewFile(false);
        break;
    case ImportNew:
        OnImportNewCertificate();
        break;
    case ImportSigned:
        OnImportSignedCertificate();
        break;
    case ExportCertificate:
        OnExport(1);
        break;
    case ExportRequest:
        OnExport(0);
        break;
    case ExportKey:
        OnExport(2);
        break;
    default:
        return false;
    }
    return true;
}

void CSSLCertView::SetState(State state) {
    const bool one = state != NothingSelected && state != Several;
    Button(1331)->setEnabled(one);
    Button(1332)->setEnabled(one);
    Button(1330)->setEnabled(state != NothingSelected && state != ActiveServer);
    Button(1333)->setEnabled(state == InactiveServer);
    const bool certificate = state == ActiveServer || state == InactiveServer || state == Personal;
    for (int id : {32803, 32807})
        m_actions[id]->setEnabled(certificate);
    for (int id : {32804, 32806, 32808})
        m_actions[id]->setEnabled(state == Request);
    for (int id : {32802, 32809})
        m_actions[id]->setEnabled(one);
    for (int id : {32800, 32801, 32805})
        m_actions[id]->setEnabled(true);
}

void CSSLCertView::UpdateButtons() {
    const QList<int> rows = List()->SelectedRows();
    if (rows.isEmpty())
        return SetState(NothingSelected);
    if (rows.size() > 1)
        return SetState(Several);
    const SslCertItem* item = FindItem(List()->Row(rows.front())->text(0));
    if (!item)
        return SetState(NothingSelected);
    if (item->type == 1)
        return SetState(item->active ? ActiveServer : InactiveServer);
    SetState(item->type == 3 ? Personal : Request);
}

const SslCertItem* CSSLCertView::FindItem(const QString& name) const {
    for (const SslCertItem& item : m_items)
        if (item.name.compare(name, Qt::CaseInsensitive) == 0)
            return &item;
    return nullptr;
}

QString CSSLCertView::SelectedName() const {
    const QList<int> rows = List()->SelectedRows();
    return rows.isEmpty() ? QString() : List()->Row(rows.front())->text(0).left(1023);
}

bool CSSLCertView::Send(const CAdminRequest& request, ReplyNode* tree) {
    const std::string reply = SendAdminRequest(request.Bare());
    const KitReply judged = JudgeKitReply(reply);
    if (judged.kind == KitReply::Empty) {
        KitReportNoReply(this);
        return false;
    }
    if (judged.kind == KitReply::Failure) {
        Message(QString::fromStdString(judged.resultText), QMessageBox::Critical);
        Refresh();
        return false;
    }
    if (tree)
        *tree = ReadReplyText(reply);
    return true;
}

void CSSLCertView::Load() {
    const std::string text = SendAdminRequest(CAdminRequest(128, 15).Bare());
    const KitReply reply = JudgeKitReply(text);
    if (reply.kind == KitReply::Empty)
        return KitReportNoReply(this);
    if (reply.kind == KitReply::Failure)
        return (void)Message(QString::fromStdString(reply.resultText), QMessageBox::Critical);
    m_items.clear();
    const ReplyNode tree = ReadReplyText(text);
    for (const ReplyNode* node : tree.All("item")) {
        SslCertItem item;
        item.name = node->Text("name").left(255);
        item.expire = node->Text("expire").left(63);
        item.subject = node->Text("subject").left(1023);
        item.issuer = node->Text("issuer").left(1023);
        item.type = ReplyNumber(node->Text("type"));
        item.active = ReplyNumber(node->Text("flag")) != 0;
        m_items.push_back(item);
    }
    for (const SslCertItem& item : m_items) {
        const bool certificate = IsCertificate(item.type);
        List()->InsertRow({item.name, KitString(KindText(item.type)),
                           certificate ? CertCommonName(item.issuer) : QString(),
                           CertCommonName(item.subject), certificate ? item.expire : QString(),
                           item.type == 1 ? KitString(item.active ? 62743 : 62744) : QString()},
                          certificate ? kCertImage : kRequestImage);
    }
    SetState(NothingSelected);
}

void CSSLCertView::OnNewEntry(bool requestOnly) {
    CNewCertDlg dialog(requestOnly, this);
    if (KitExec(dialog) != QDialog::Accepted)
        return;
    const CertAttributes& a = dialog.attributes;
    CAdminRequest request(128, 10);
    request.Number("type", requestOnly ? 0 : 1)
        .Number("catype", static_cast<uint64_t>(a.catype))
        .Number("encrypt", static_cast<uint64_t>(a.encrypt))
        .Number("expire", a.expire)
        .Text("country", a.country.toStdString())
        .Text("state", a.state.toStdString())
        .Text("city", a.city.toStdString())
        .Text("org", a.org.toStdString())
        .Text("unit", a.unit.toStdString())
        .Text("cn", a.cn.toStdString())
        .Text("email", a.email.toStdString());
    if (Send(request))
        Refresh();
}

void CSSLCertView::OnViewDetails() {
    const SslCertItem* item = FindItem(SelectedName());
    if (SelectedName().isEmpty() || !item)
        return;
    if (IsCertificate(item->type))
        return OnViewFile(true);
    CCertDetailDlg dialog(item->name, item->issuer, item->subject, true, this);
    KitExec(dialog);
}

void CSSLCertView::OnViewFile(bool certificate) {
    const QString name = SelectedName();
    if (name.isEmpty())
        return;
    CAdminRequest request(128, 13);
    request.Text("name", name.toStdString());
    ReplyNode tree;
    if (!Send(request, &tree))
        return;
    const QString title = name + "  " + KitString(certificate ? 62741 : 62742);
    if (!certificate) {
        if (const ReplyNode* content = tree.Child("content"))
            KitMessage(this, title + "\n\n" + content->Value(), QMessageBox::NoIcon);
        return;
    }
    // Opened by the desktop from the tool's private folder, never a shared fixed name.
    const std::string content = tree.Data("content");
    const QString path = WritePrivateTempFile("tempcert.crt", content);
    if (path.isEmpty())
        KitMessage(this, title + "\n\n" + QString::fromStdString(content), QMessageBox::NoIcon);
    else
        OpenWithDesktop(this, path);
}

void CSSLCertView::OnImportNewCertificate() {
    CImportCertDlg dialog(this);
    if (KitExec(dialog) != QDialog::Accepted)
        return;
    std::string cert, key;
    if (!ReadBytes(dialog.certFile, cert) || !ReadBytes(dialog.keyFile, key)) {
        Message(62747, QMessageBox::Critical);
        return;
    }
    CAdminRequest request(128, 20);
    request.Number("importtype", 1).Text("cert", cert).Text("key", key);
    request.Number("catype", static_cast<uint64_t>(dialog.catype));
    if (dialog.catype == 1)
        request.Text("email", dialog.email.toStdString());
    if (Send(request))
        Refresh();
}

void CSSLCertView::OnImportSignedCertificate() {
    const QString name = SelectedName();
    if (name.isEmpty())
        return;
    const QString file = KitFileDialogs().OpenFileName(
        this, KitTr("Import Signed Certificate ..."),
        KitFileFilter("Certificate Files (*.crt)|*.crt|Certificate Files (*.cer)|*.cer||"));
    if (file.isEmpty())
        return;
    std::string cert;
    if (!ReadBytes(file, cert)) {
        Message(62747, QMessageBox::Critical);
        return;
    }
    CAdminRequest request(128, 20);
    request.Number("importtype", 0).Text("name", name.toStdString()).Text("cert", cert);
    if (Send(request))
        Refresh();
}

void CSSLCertView::OnExport(int exportType) {
    const QString name = SelectedName();
    if (name.isEmpty())
        return;
    if (exportType == 2 && !KitConfirmWarning(this, KitString(90921, name)))
        return;
    CAdminRequest request(128, 21);
    request.Number("exporttype", static_cast<uint64_t>(exportType)).Text("name", name.toStdString());
    ReplyNode tree;
    if (!Send(request, &tree))
        return;
    const std::string content = tree.Data("content");
    const char* suffix = exportType == 1 ? "crt" : exportType == 0 ? "csr" : "key";
    const char* filter = exportType == 1   ? "Certificate Files (*.crt)|*.crt||"
                         : exportType == 0 ? "Request Files (*.csr)|*.csr||"
                                           : "Private Key Files (*.key)|*.key||";
    const QString file = KitFileDialogs().SaveFileNameProposed(this, KitTr("Export"), KitFileFilter(filter),
                                                               suffix, name + "." + suffix);
    if (file.isEmpty())
        return;
    // A key file is made anew, readable by its owner alone.
    const std::filesystem::path path = file.toStdString();
    platform::AtomicWriteOptions options;
    if (exportType == 2) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        options.newFileMode = 0600;
    }
    if (!platform::WriteFileAtomically(path, content, options))
        Message(62747, QMessageBox::Critical);
}

void CSSLCertView::OnRemove() {
    const QList<int> rows = ConfirmedSelection(KitText::DeleteConfirm);
    if (rows.isEmpty())
        return;
    CAdminRequest request(128, 11);
    for (int row : rows)
        request.Text("item", List()->Row(row)->text(0).toStdString());
    if (Send(request))
        Refresh();
}

void CSSLCertView::OnActivate() {
    const QString name = SelectedName();
    if (name.isEmpty())
        return;
    CAdminRequest request(128, 19);
    request.Text("name", name.toStdString());
    ReplyNode reply;
    if (!Send(request, &reply))
        return;
    if (reply.Text("applied") == QLatin1String("1")) {
        // The server switched at once, this connection's service too: trust what was activated.
        RememberActiveServerFingerprint(reply.Data("fingerprint"));
        Message(KitTr("The new certificate is active: the mail server's secure services present it from "
                      "their next connection on, no restart needed."),
                QMessageBox::Information);
    } else {
        Message(62748, QMessageBox::Information);
    }
    Refresh();
}

void RegisterSslCertView() {
    KitAddStrings(kStrings);
    RegisterCertDialogStrings();
    RegisterConnectedView(15, [](IViewConnection& c) { return std::make_unique<CSSLCertView>(&c); });
}
