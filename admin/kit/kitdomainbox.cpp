#include "admin/kit/kitdomainbox.h"

#include "admin/kit/kitfields.h"
#include "admin/kit/kitview.h"

CKitDomainBox::CKitDomainBox(int id, QWidget* parent) : QComboBox(parent) {
    setObjectName(QString::number(id));
    setMinimumContentsLength(24);
}

void CKitDomainBox::Fill(const std::vector<std::string>& names, const QString& primary, bool domainAdmin,
                         const QStringList& range) {
    if (names.empty())
        return;
    QStringList entries;
    for (const std::string& domain : names) {
        const QString name = QString::fromStdString(domain);
        if (domainAdmin && !InRange(range, name))
            continue;
        entries << (!primary.isEmpty() && SameDomain(name, primary) ? QStringLiteral("*") + name : name);
    }
    entries.sort(Qt::CaseInsensitive);
    const QSignalBlocker quiet(this); // the owner fills its list once, after the box
    clear();
    addItems(entries);
    KitFitChoices(this);
    setCurrentIndex(entries.isEmpty() ? -1 : 0);
}

QString CKitDomainBox::SelectedDomain() const {
    if (currentIndex() < 0)
        return {};
    QString text = currentText();
    if (text.startsWith(QLatin1Char('*')))
        text.remove(0, 1);
    return text;
}

bool CKitDomainBox::PrimarySelected() const {
    return currentIndex() >= 0 && currentText().startsWith(QLatin1Char('*'));
}
