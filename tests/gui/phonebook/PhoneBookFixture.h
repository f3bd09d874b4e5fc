#pragma once

#include "gui/main/ProgramFixture.h"

#include "text/Codepage.h"

#include <QString>
#include <QWidget>
#include <string>
#include <vector>

class TForm2;
class TForm3;

// The program on a folder whose phone book tables hold what a test puts there before start().
class PhoneBookFixture : public ProgramFixture {
protected:
    struct Contact {
        std::string cat, name, phone, oper;
    };

    // Appends records straight to the table files, before the windows open them.
    void seedGroups(const std::vector<std::string>& names);
    void seedContacts(const std::vector<Contact>& contacts);

    void startPhoneBook();
    TForm2* book() const;
    TForm3* editor() const;

    // A control of the phone book or the contact dialog, found by its object name.
    template <typename T> T* control(QWidget* window, const char* name) const {
        T* found = window->template findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    void click(const char* button) const;

    std::vector<std::string> groups() const;   // as the group list shows them
    std::vector<std::string> contacts() const; // NAME,PHONE,OPER of the current group
    std::string currentGroup() const;
    // Every contact as stored, CAT|NAME|PHONE|OPER in file order, read by python3-dbfread.
    std::vector<std::string> storedContacts() const;
    std::vector<std::string> storedGroups() const;
    // The table check of the init tool, index included.
    void expectTablesCheck() const;

    static std::string cp(const char* utf8) { return codepage::utf8ToCp1251(utf8); }
    static QString q(const char* utf8) { return QString::fromUtf8(utf8); }
};
