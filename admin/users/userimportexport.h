#pragma once

// What the user list view calls from its Export button and its Import menu.

#include <QString>
#include <QWidget>

#include <vector>

#include "admin/client/adminrecords.h"

// "Export User": the accounts of the domain (the primary's listed with an empty domain) to a
// delimited file created for its owner only.
void RunUserExport(QWidget* parent, const std::vector<UserItem>& users, const QString& domain,
                   const QString& primaryDomain);
// "Import from file...": true when the wizard ended with Finish (the view reloads).
bool RunUserImport(QWidget* parent, const std::vector<DomainItem>& domains, const QString& primaryDomain);
// "Import from Windows...": says so and opens nothing when the server has no Windows
// accounts; true when the wizard ended with Finish.
bool RunNtUserImport(QWidget* parent, const std::vector<DomainItem>& domains, const QString& primaryDomain);
// The texts of the three.
void RegisterUserImportStrings();
