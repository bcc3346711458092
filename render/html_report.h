#pragma once

#include <filesystem>
#include <ostream>
#include <string>

// The item list's HTML report: the listed items as one table, in the order
// the grid shows them. Every value read from a store is escaped, so a
// subject holding markup shows as the text it is.
namespace render {

struct ReportRow {
    int kindImage = 0;         // the grid's item-kind image
    int attachmentImage = -1;  // 5 when the item has attachments
    std::wstring from, subject, date, status;
};

// "Journal", "Task", "Calendar", "Contact" or "Email" for a kind image.
const char* ReportItemType(int kindImage);

// The first free report name in `folder`: "VardentBrenloReport.html", then
// "VardentBrenloReport(0).html", "VardentBrenloReport(1).html", ...
std::filesystem::path NextReportPath(const std::filesystem::path& folder);

class HtmlReportWriter {
public:
    explicit HtmlReportWriter(std::ostream& out) : out_(out) {}
    // The page's head and the table's header row.
    void Begin(const std::wstring& title);
    void AddRow(const ReportRow& row);
    void End();
    size_t rows() const { return count_; }

private:
    std::ostream& out_;
    size_t count_ = 0;
};

}  // namespace render
