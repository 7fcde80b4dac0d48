#include "video/recorderwindow.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "common/charconv.h"
#include "common/strutil.h"
#include "video/proppage.h"
#include "video/videoupload.h"

namespace {

std::string PercentDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() + 0 &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

bool AddParameter(const std::string& pair, RecorderOptions& options) {
    size_t eq = pair.find('=');
    if (eq == std::string::npos || eq == 0)
        return false;
    options.parameters[pair.substr(0, eq)] = pair.substr(eq + 1);
    return true;
}

} // namespace

bool ParseRecorderArguments(const std::vector<std::string>& args, RecorderOptions& options,
                            std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--allow") {
            if (i + 1 >= args.size()) {
                error = "--allow needs a host name";
                return false;
            }
            options.allowedHosts.push_back(args[++i]);
        } else if (a.rfind("zanthvideo:", 0) == 0) {
            size_t q = a.find('?');
            std::string query = q == std::string::npos ? "" : a.substr(q + 1);
            size_t start = 0;
            while (start <= query.size() && !query.empty()) {
                size_t amp = query.find('&', start);
                std::string item =
                    query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
                if (!item.empty()) {
                    size_t eq = item.find('=');
                    std::string name = PercentDecode(item.substr(0, eq));
                    std::string value = eq == std::string::npos ? "" : PercentDecode(item.substr(eq + 1));
                    options.parameters[name] = value;
                }
                if (amp == std::string::npos)
                    break;
                start = amp + 1;
            }
        } else if (!AddParameter(a, options)) {
            error = "unknown argument: " + a;
            return false;
        }
    }
    return true;
}

void ApplyRecorderParameters(CVideoCtrl& control, const std::map<std::string, std::string>& parameters) {
    control.LoadParameters(parameters);
    static const char* stored[] = {"soundchannel", "soundsamplebit", "soundfrequency",
                                   "timelimit",    "width",          "height"};
    for (const auto& [name, value] : parameters) {
        bool isStored = false;
        for (const char* s : stored)
            isStored = isStored || ToLower(name) == s;
        if (isStored)
            continue;
        CVariant result;
        control.InvokeByName(name, {CVariant::Text(Utf8ToWide(value))}, result); // unknown names are ignored
    }
}

CRecorderWindow::CRecorderWindow(const RecorderOptions& options, QWidget* parent) : QWidget(parent) {
    setWindowTitle(tr("Video message"));
    m_control.SetAllowedHosts(options.allowedHosts);
    ApplyRecorderParameters(m_control, options.parameters);
    auto* layout = new QVBoxLayout(this);
    m_target = new QLabel(this);
    m_target->setObjectName(QStringLiteral("TargetLabel"));
    layout->addWidget(m_target);
    layout->addWidget(m_control.CreatePanel(this), 0, Qt::AlignHCenter);
    auto* row = new QHBoxLayout;
    m_post = new QPushButton(tr("Post"), this);
    auto* properties = new QPushButton(tr("Properties..."), this);
    auto* about = new QPushButton(tr("About"), this);
    row->addWidget(m_post);
    row->addWidget(properties);
    row->addWidget(about);
    layout->addLayout(row);
    m_result = new QLabel(this);
    m_result->setWordWrap(true);
    layout->addWidget(m_result);
    connect(m_post, &QPushButton::clicked, this, &CRecorderWindow::OnPost);
    connect(properties, &QPushButton::clicked, this, [this] {
        CVideoPropPage page(m_control, this);
        page.exec();
    });
    connect(about, &QPushButton::clicked, this, [this] {
        QDialog* box = NewVideoAboutBox(this);
        box->exec();
        delete box;
    });
    ShowTarget();
}

void CRecorderWindow::ShowTarget() {
    HostAndPort target = m_control.UploadTarget();
    if (target.host.empty()) {
        m_target->setText(tr("No upload target"));
        m_post->setEnabled(false);
        return;
    }
    QString where = QString::fromStdString(std::string(m_control.ssl ? "https://" : "http://") + target.host +
                                           ":" + std::to_string(target.port));
    m_target->setText(tr("Upload to: %1").arg(where));
}

void CRecorderWindow::OnPost() {
    std::int16_t result = m_control.Post();
    if (result == 0)
        m_result->setText(tr("Sent. %1").arg(QString::fromStdString(m_control.serverResponse).left(200)));
    else
        m_result->setText(tr("Not sent: %1").arg(QString::fromStdString(m_control.lastError)));
    ShowTarget();
}
