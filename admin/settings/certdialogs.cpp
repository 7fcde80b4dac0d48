#include "admin/settings/certdialogs.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include "admin/kit/kitfields.h"
#include "admin/kit/kitfiles.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kitview.h"

namespace {

const KitStringEntry kStrings[] = {
    {62741, QT_TRANSLATE_NOOP("AdminStrings", "Certificate")},
    {62742, QT_TRANSLATE_NOOP("AdminStrings", "Request")},
    {62745, QT_TRANSLATE_NOOP("AdminStrings", "New Certificate")},
    {62746, QT_TRANSLATE_NOOP("AdminStrings", "New Certificate Request")},
    {62914, QT_TRANSLATE_NOOP("AdminStrings", "Host name")},
    {62915, QT_TRANSLATE_NOOP("AdminStrings", "User name")},
    {62917, QT_TRANSLATE_NOOP("AdminStrings", "2048 bits")},
    {90920, QT_TRANSLATE_NOOP("AdminStrings", "3072 bits")},
    {62918, QT_TRANSLATE_NOOP("AdminStrings", "Country/area and host name can't empty.")},
    {62919, QT_TRANSLATE_NOOP("AdminStrings", "Country/area, user name and email address can't empty.")},
    {62924, QT_TRANSLATE_NOOP("AdminStrings", "Email address can't empty when import email CA.")},
    {62925, QT_TRANSLATE_NOOP("AdminStrings", "The certificate file and private key file can't empty.")},
    {61518, QT_TRANSLATE_NOOP("AdminStrings", "Item")},
    {61519, QT_TRANSLATE_NOOP("AdminStrings", "Value")},
};

const char* kCountryCodes =
    "AD AE AF AG AI AL AM AO AQ AR AS AT AU AW AZ BA BB BD BE BF BG BH BI BJ BM BN BO BR BS BT BV BW BY BZ "
    "CA CC "
    "CF CG CH CI CK CL CM CN CO CR CS CU CV CX CY CZ DE DJ DK DM DO DZ EC EE EG EH ER ES ET FI FJ FK FM FO "
    "FR GA "
    "GB GD GE GF GH GI GL GM GN GP GQ GR GT GU GW GY HK HN HR HT HU ID IE IL IN IO IQ IR IS IT JM JO JP KE "
    "KG KH "
    "KI KM KP KR KW KY KZ LA LB LC LI LK LR LS LT LU LV LY MA MC MD MG MH MK MM MN MO MP MR MT MU MV MW MX "
    "MY MZ "
    "NA NE NG NI NL NO NP NR NZ OM PE PF PG PH PK PL PM PS PT PW PY QA RO RU RW SA SB SC SD SE SG SI SK SL "
    "SM SN "
    "SO SV SY SZ TD TG TH TJ TK TM TN TO TP TR TV TW TZ UA UG US UY UZ VA VE VN VU WS YE ZM ZW";

// Two codes that left the ISO list and that Qt no longer names.
QString FormerCountryName(const QString& code) {
    if (code == "CS")
        return "Serbia and Montenegro";
    if (code == "TP")
        return "East Timor";
    return code;
}

const QDate kEarliest(1980, 1, 1);
const QDate kLatest(2035, 12, 31);

// The "Server CA" / "Email CA" choice (server chosen) above the dialog's form.
QFormLayout* KindAndForm(QDialog* dialog, QVBoxLayout* layout, QRadioButton*& server,
                         QRadioButton*& personal) {
    auto* kind = new QHBoxLayout;
    server = KitRadio(1526, KitTr("Server CA"), dialog);
    personal = KitRadio(1528, KitTr("Email CA"), dialog);
    server->setChecked(true);
    kind->addWidget(server);
    kind->addWidget(personal);
    kind->addStretch(1);
    layout->addLayout(kind);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    return form;
}

// A path edit with its browse button.
QHBoxLayout* FileRow(QLineEdit* edit, QPushButton* browse) {
    auto* row = new QHBoxLayout;
    row->addWidget(edit, 1);
    row->addWidget(browse);
    return row;
}

} // namespace

QStringList CertCountries() {
    QStringList countries;
    for (const QString& code : QString(kCountryCodes).split(' ', Qt::SkipEmptyParts)) {
        const QLocale::Territory territory = QLocale::codeToTerritory(code);
        const QString name = territory == QLocale::AnyTerritory ? FormerCountryName(code)
                                                                : QLocale::territoryToString(territory);
        countries << name + "(" + code + ")";
    }
    countries.sort();
    return countries;
}

CNewCertDlg::CNewCertDlg(bool request, QWidget* parent) : CKitDialog(parent), m_request(request) {
    setWindowTitle(KitString(request ? 62746 : 62745));
}

void CNewCertDlg::OnInitDialog() {
    m_opened = QDateTime::currentDateTime();
    auto* layout = new QVBoxLayout(this);
    QFormLayout* form = KindAndForm(this, layout, m_server, m_personal);
    m_expiry = new QDateEdit(this);
    m_expiry->setObjectName("1525");
    m_expiry->setDateRange(kEarliest, kLatest);
    m_expiry->setDate(m_opened.addDays(365).date());
    m_keySize = KitCombo(1529, {KitString(62917), KitString(90920)}, this);
    m_country = KitCombo(1336, CertCountries(), this);
    m_country->setCurrentIndex(-1);
    m_state = KitEdit(1337, 128, KitPlain, this);
    m_city = KitEdit(1338, 256, KitPlain, this);
    m_org = KitEdit(1339, 128, KitPlain, this);
    m_unit = KitEdit(1340, 124, KitPlain, this);
    m_cnLabel = new QLabel(KitString(62914), this);
    m_cnLabel->setObjectName("1531");
    m_cn = KitEdit(1341, 256, KitPlain, this);
    m_email = KitEdit(1342, 128, KitPlain, this);
    form->addRow(KitTr("Expiry date"), m_expiry);
    form->addRow(KitTr("Encrypt level"), m_keySize);
    form->addRow(KitTr("Country/Area"), m_country);
    form->addRow(KitTr("State/Province"), m_state);
    form->addRow(KitTr("City"), m_city);
    form->addRow(KitTr("Organization name"), m_org);
    form->addRow(KitTr("Organization unit"), m_unit);
    form->addRow(m_cnLabel, m_cn);
    form->addRow(KitTr("Email address"), m_email);
    AddOkCancel(layout);
    connect(m_server, &QRadioButton::clicked, this, [this] { m_cnLabel->setText(KitString(62914)); });
    connect(m_personal, &QRadioButton::clicked, this, [this] { m_cnLabel->setText(KitString(62915)); });
}

bool CNewCertDlg::OnOK() {
    const QString country = m_country->currentIndex() < 0 ? QString() : m_country->currentText();
    const bool personal = m_personal->isChecked();
    if (!personal && (country.isEmpty() || m_cn->text().isEmpty())) {
        KitMessage(this, 62918, QMessageBox::Warning);
        return false;
    }
    if (personal && (country.isEmpty() || m_cn->text().isEmpty() || m_email->text().isEmpty())) {
        KitMessage(this, 62919, QMessageBox::Warning);
        return false;
    }
    attributes.catype = personal ? 1 : 0;
    attributes.encrypt = m_keySize->currentIndex() == 1 ? 2 : 1;
    attributes.expire =
        static_cast<uint64_t>(QDateTime(m_expiry->date(), m_opened.time()).toSecsSinceEpoch());
    attributes.country = country.size() >= 3 ? country.mid(country.size() - 3, 2) : QString();
    attributes.state = m_state->text();
    attributes.city = m_city->text();
    attributes.org = m_org->text();
    attributes.unit = m_unit->text();
    attributes.cn = m_cn->text();
    attributes.email = m_email->text();
    return true;
}

CImportCertDlg::CImportCertDlg(QWidget* parent) : CKitDialog(parent) {
    setWindowTitle(KitTr("Import CA"));
}

void CImportCertDlg::OnInitDialog() {
    auto* layout = new QVBoxLayout(this);
    QFormLayout* form = KindAndForm(this, layout, m_server, m_personal);
    m_email = KitEdit(1532, 64, KitPlain, this);
    m_email->setEnabled(false);
    m_cert = KitEdit(1533, 256, KitPath, this);
    m_key = KitEdit(1534, 256, KitPath, this);
    auto* browseCert = KitButton(1535, KitTr("Browser..."), this);
    auto* browseKey = KitButton(1437, KitTr("Browser..."), this);
    form->addRow(KitTr("Email address"), m_email);
    form->addRow(KitTr("Certificate file"), FileRow(m_cert, browseCert));
    form->addRow(KitTr("Private key file"), FileRow(m_key, browseKey));
    AddOkCancel(layout);
    connect(m_server, &QRadioButton::clicked, this, [this] { m_email->setEnabled(false); });
    connect(m_personal, &QRadioButton::clicked, this, [this] { m_email->setEnabled(true); });
    auto browse = [this](QLineEdit* edit, const char* filter) {
        const QString file = KitFileDialogs().OpenFileName(this, KitTr("Browser..."), KitFileFilter(filter));
        if (!file.isEmpty())
            edit->setText(file.left(256));
    };
    connect(browseCert, &QPushButton::clicked, this, [this, browse] {
        browse(m_cert, "Certificate Files (*.crt)|*.crt|Certificate Files (*.cer)|*.cer||");
    });
    connect(browseKey, &QPushButton::clicked, this,
            [this, browse] { browse(m_key, "Private Key Files (*.key)|*.key||"); });
}

bool CImportCertDlg::OnOK() {
    if (m_personal->isChecked() && m_email->text().isEmpty()) {
        KitMessage(this, 62924, QMessageBox::Critical);
        return false;
    }
    if (m_cert->text().isEmpty() || m_key->text().isEmpty()) {
        KitMessage(this, 62925, QMessageBox::Critical);
        return false;
    }
    catype = m_personal->isChecked() ? 1 : 0;
    email = m_email->text();
    certFile = m_cert->text();
    keyFile = m_key->text();
    return true;
}

CCertDetailDlg::CCertDetailDlg(const QString& name, const QString& issuer, const QString& subject,
                               bool request, QWidget* parent)
    : CKitDialog(parent), m_name(name.left(1023)), m_issuer(issuer.left(1023)), m_subject(subject.left(1023)),
      m_request(request) {}

void CCertDetailDlg::OnInitDialog() {
    setWindowTitle((m_name + "  " + KitString(m_request ? 62742 : 62741)).left(143));
    auto* layout = new QVBoxLayout(this);
    m_list = new CKitReportList(1335, this);
    m_list->SetSortedInsertion(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->AddColumn(KitString(61518), 100);
    m_list->AddColumn(KitString(61519), 200);
    layout->addWidget(m_list);
    auto* ok = KitButton(1, KitString(KitText::Ok), this);
    connect(ok, &QPushButton::clicked, this, [this] { accept(); });
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(ok);
    layout->addLayout(row);
    const std::pair<const char*, QString> names[] = {{"Subject", m_subject}, {"Issuer", m_issuer}};
    for (const auto& [caption, name] : names) {
        m_list->InsertRow({caption, QString()});
        for (const QString& piece : name.split('/', Qt::SkipEmptyParts)) {
            const qsizetype equals = piece.indexOf('=');
            if (equals < 0)
                m_list->InsertRow({"  " + piece, QString()});
            else
                m_list->InsertRow({"  " + piece.left(equals), piece.mid(equals + 1)});
        }
    }
}

void RegisterCertDialogStrings() {
    KitAddStrings(kStrings);
}
