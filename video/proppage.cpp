#include "video/proppage.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "video/videoctrl.h"

CVideoPropPage::CVideoPropPage(CVideoCtrl& control, QWidget* parent) : QDialog(parent), m_control(control) {
    setWindowTitle(tr("General"));
    auto* form = new QFormLayout;
    m_width = new QLineEdit(this);
    m_height = new QLineEdit(this);
    m_timeLimit = new QLineEdit(this);
    m_frequency = new QComboBox(this);
    m_channel = new QComboBox(this);
    m_sampleBit = new QComboBox(this);
    m_frequency->addItems({"64000", "48000", "44100", "32000", "22050", "16000", "11025", "8000"});
    m_channel->addItems({QString::fromUtf8("单声道"), QString::fromUtf8("双声道")});
    m_sampleBit->addItems({QString::fromUtf8("8位"), QString::fromUtf8("16位")});
    form->addRow(tr("Video Width"), m_width);
    form->addRow(tr("Video Height"), m_height);
    form->addRow(tr("Time Limit(s)"), m_timeLimit);
    form->addRow(tr("Frequency(Hz)"), m_frequency);
    form->addRow(tr("Channel"), m_channel);
    form->addRow(tr("Sample Bit"), m_sampleBit);
    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (Apply())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, [this] { Apply(); });
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    Load();
}

void CVideoPropPage::Load() {
    m_width->setText(QString::number(m_control.Width()));
    m_height->setText(QString::number(m_control.Height()));
    m_timeLimit->setText(QString::number(m_control.TimeLimit()));
    // A value that is not a list position shows no selection.
    auto select = [](QComboBox* list, long value) {
        list->setCurrentIndex(value >= 0 && value < list->count() ? static_cast<int>(value) : -1);
    };
    select(m_frequency, m_control.SoundFrequency());
    select(m_channel, m_control.SoundChannel());
    select(m_sampleBit, m_control.SoundSampleBit());
}

bool CVideoPropPage::Apply() {
    bool okW = false, okH = false, okT = false;
    int width = m_width->text().trimmed().toInt(&okW);
    int height = m_height->text().trimmed().toInt(&okH);
    int limit = m_timeLimit->text().trimmed().toInt(&okT);
    if (!okW || !okH || !okT) {
        QMessageBox::warning(this, windowTitle(), tr("Please enter an integer."));
        return false;
    }
    m_control.SetWidth(width);
    m_control.SetHeight(height);
    m_control.SetTimeLimit(limit);
    if (m_frequency->currentIndex() >= 0)
        m_control.SetSoundFrequency(m_frequency->currentIndex());
    if (m_channel->currentIndex() >= 0)
        m_control.SetSoundChannel(static_cast<std::int16_t>(m_channel->currentIndex()));
    if (m_sampleBit->currentIndex() >= 0)
        m_control.SetSoundSampleBit(static_cast<std::int16_t>(m_sampleBit->currentIndex()));
    Load();
    return true;
}

QDialog* NewVideoAboutBox(QWidget* parent) {
    auto* box = new QDialog(parent);
    box->setWindowTitle(QObject::tr("About"));
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(new QLabel(QObject::tr("Zanth Video Control, Version 2.0"), box));
    auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok, box);
    QObject::connect(ok, &QDialogButtonBox::accepted, box, &QDialog::accept);
    layout->addWidget(ok);
    return box;
}
