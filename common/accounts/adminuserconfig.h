// Store of adminuser.cfg: the administrators of the admin protocol.
#pragma once

#include "common/accounts/accountstore.h"

#include "common/xmldoc.h"

#include <filesystem>
#include <string>

struct AdminUserRecord {
    std::string username;    // 64
    std::string password;    // the stored form, or a new plain password of at most 64 characters
    std::string description; // 256
    int usertype = 0;        // 0 = super administrator, 1 = domain administrator
    std::string adminrange;  // managed domains joined by ";"
};

class CAdminUserConfig : public CAccountStore {
  public:
    CAdminUserConfig();
    virtual ~CAdminUserConfig();

    bool AdminUserExists(const AdminUserRecord& record);
    bool AddAdminUser(const AdminUserRecord& record);
    bool ModifyAdminUser(const AdminUserRecord& record);
    bool DeleteAdminUser(const std::string& name);
    // An entry of the older plain form is returned as read and saved in its hashed form.
    bool GetAdminUser(const std::string& name, AdminUserRecord& out);
    bool ListAdminUsers(std::string& out);

    // After a right login with `password`: a weaker stored form, still the one read as
    // `stored`, is replaced by the current hashed form. False when nothing was changed.
    bool UpgradePassword(const std::string& name, const std::string& stored, const std::string& password);

    // The hashed form of a new password (EncodePassword), or the text unchanged when it
    // already carries a scheme prefix.
    static std::string StoredPassword(const std::string& password);
    static std::filesystem::path FilePath();

  private:
    bool FindItem(const std::string& name);
    bool ModifyLoaded(const AdminUserRecord& record);
};
