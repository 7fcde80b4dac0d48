// Store of adminuser.cfg: the administrators of the admin protocol.
#pragma once

#include "common/accounts/accountstore.h"

#include "common/xmldoc.h"

#include <filesystem>
#include <string>

struct AdminUserRecord {
    std::string username;    // 64
    std::string password;    // 64: the stored "{md5}" form, or a new plain password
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
    // An entry of the older plain form is returned as read and saved in its {md5} form.
    bool GetAdminUser(const std::string& name, AdminUserRecord& out);
    bool ListAdminUsers(std::string& out);

    // "{md5}" + MD5 hex of the password, or the text unchanged when it already has the prefix.
    static std::string StoredPassword(const std::string& password);
    static std::filesystem::path FilePath();

  private:
    bool FindItem(const std::string& name);
    bool ModifyLoaded(const AdminUserRecord& record);

};
