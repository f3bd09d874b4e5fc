#pragma once

#include "gui/main/ProgramFixture.h"
#include "gui/main/main.h"
#include "gui/sending/ArchiveWindow.h"
#include "tables/MessageRecord.h"

#include <QString>
#include <QStringList>
#include <string>

// The program on real tables with the archive window at hand: its controls by name, the
// main window's too, and records put straight into the outbox or the sent archive.
class ArchiveFixture : public ProgramFixture {
protected:
    void SetUp() override;

    TForm6* archive() const { return context.form6; }
    tables::Dataset& out() const { return context.workspace->DSOut; }
    tables::Dataset& sent() const { return context.workspace->DSSent; }

    template <typename T> T* control(const char* name) const {
        T* found = archive()->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    template <typename T> T* mainControl(const char* name) const {
        T* found = context.form1->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // A record with the given name, number and text (UTF-8); the other fields are filled in.
    static tables::MessageRecord message(const std::string& name, const std::string& nomb = "5551234",
                                         const std::string& text = "hello", const std::string& oper = "UMC   050",
                                         const std::string& from = "me@mail.test");
    static void add(tables::Dataset& table, const tables::MessageRecord& record);

    // The archive opened as the main window's button opens it, shown and active.
    void openArchive();
    // The texts of one grid column, in the order shown.
    QStringList column(int col) const;
    int gridRow() const;
    // Names of the live records of a table as python3-dbfread reads the file.
    std::vector<std::string> namesInFile(const char* file) const;
    std::vector<std::string> dbfreadRows(const char* file) const;
};
