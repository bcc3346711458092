#include "render/html_report.h"

#include "platform/text.h"
#include "render/html_safe.h"

namespace render {

namespace {

void Cell(std::ostream& out, const std::string& utf8) {
    if (utf8.empty())
        out << "<TD>&nbsp;</TD>\n";
    else
        out << "<TD>" << HtmlEscape(utf8) << "</TD>\n";
}

}  // namespace

const char* ReportItemType(int kindImage) {
    switch (kindImage) {
        case 6: return "Journal";
        case 7: return "Task";
        case 8: return "Calendar";
        case 9:
        case 11: return "Contact";
        default: return "Email";
    }
}

std::filesystem::path NextReportPath(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::path p = folder / "VardentBrenloReport.html";
    // Bounded: a folder cannot hold more names than this in practice, and a
    // failing check must not loop for ever.
    for (int i = 0; std::filesystem::exists(p, ec) && i < 1000000; ++i)
        p = folder / ("VardentBrenloReport(" + std::to_string(i) + ").html");
    return p;
}

void HtmlReportWriter::Begin(const std::wstring& title) {
    out_ << "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>"
         << HtmlEscape(platform::WideToUtf8(title)) << "</title>\n</head>\n<body>\n";
    out_ << "<TABLE BORDER=1>\n<TR>\n<TH>S.No</TH>\n<TH>Item Type</TH>\n<TH>Attachment</TH>\n<TH>From</TH>\n"
            "<TH>Subject</TH>\n<TH>Date/Time</TH>\n<TH>Stat</TH>\n</TR>\n";
}

void HtmlReportWriter::AddRow(const ReportRow& row) {
    ++count_;
    out_ << "<TR><TD>" << count_ << "</TD>\n";
    Cell(out_, ReportItemType(row.kindImage));
    Cell(out_, row.attachmentImage == 5 ? "Yes" : "");
    Cell(out_, platform::WideToUtf8(row.from));
    Cell(out_, platform::WideToUtf8(row.subject));
    Cell(out_, platform::WideToUtf8(row.date));
    Cell(out_, platform::WideToUtf8(row.status));
    out_ << "</TR>\n";
}

void HtmlReportWriter::End() { out_ << "</TABLE>\n</body>\n</html>\n"; }

}  // namespace render
