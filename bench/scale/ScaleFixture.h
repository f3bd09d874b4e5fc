#pragma once

// What the scale benchmarks share: folders with the five tables, large books and outboxes made
// quickly, the services the windows need, and figures printed with their minimum and median.
#include "util/DataFolder.h"
#include "util/ProgramServices.h"

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace scalebench {

using Folder = testutil::DataFolder;

// count contacts of one group written straight into phone.dbf, with the group record, and the
// index built by the table layer. Numbers run from 5000000.
void fillPhoneBook(const std::filesystem::path& folder, const std::string& group, int count);
// phone.dbf, phone.MDX and categ.dbf of one folder into another.
void copyPhoneBook(const std::filesystem::path& from, const std::filesystem::path& to);
// count more messages at the end of the outbox, with their texts.
void fillOutbox(const std::filesystem::path& folder, int count);
void addOperator(const std::filesystem::path& folder, const std::string& name, const std::string& code,
                 const std::string& domain);
int countRecords(const std::filesystem::path& folder, const char* table);
// A group exchange file of count contacts, numbers from 7000000.
void writeImportFile(const std::filesystem::path& file, int count);

// The services the windows need; the folder becomes the working folder and holds the settings.
struct Services : testutil::ProgramServices {
    explicit Services(const std::filesystem::path& folder);
};

// Waits for a window's first paint.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* window);
    ~PaintWatch() override;
    // False when no paint came within five seconds.
    bool waitForFirst();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    bool painted_ = false;
};

double median(std::vector<double> values);
// One line: "FIGURE what: min X unit, median Y unit (n runs)", values times scale.
void report(const std::string& what, const std::vector<double>& values, const char* unit, double scale);
// The resident set of this process, KiB.
long residentKiB();

} // namespace scalebench
