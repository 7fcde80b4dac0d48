#pragma once

// The domain box of the lists that show one domain at a time (groups, users, user aliases):
// a sorted drop-down list of the server's domain names, a domain administrator's limited to
// the range, the primary domain entered as "*" + name so that it sorts first.

#include <QComboBox>
#include <QStringList>

#include <string>
#include <vector>

class CKitDomainBox : public QComboBox {
  public:
    explicit CKitDomainBox(int id, QWidget* parent = nullptr);
    // Empties the box and enters the names (primary compared without case), skipping names
    // outside the range when domainAdmin; selects the first entry. An empty name list leaves
    // the box as it was.
    void Fill(const std::vector<std::string>& names, const QString& primary, bool domainAdmin,
              const QStringList& range);
    // The selected entry without its "*" (empty when nothing is selected).
    QString SelectedDomain() const;
    // The selected entry is the primary domain's.
    bool PrimarySelected() const;
};
