/*
 * Reads the messages of one folder from the PST store and hands them to the list sink as grid
 * rows, contact cards and planner appointments. ListFolderItems keeps the grid, the folder image
 * and the quiet flag in the object, walks the folder through ForEachFolderItem and finds each
 * item's data block. AddListRow then reads the message and decides from those kept values what to
 * add, so they must be set before it is called.
 */
#include "export/folder_listing.h"

#include <exception>

#include "export/folder_items.h"
#include "prepare/item_preparer.h"
#include "render/all_day.h"
#include "render/class_mapping.h"
#include "render/contact_render.h"
#include "render/item_text.h"
#include "store/message_reader.h"
#include "store/property_ids.h"

namespace export_ {

namespace {
// Each appointment gets the next colour of the planner; the sequence runs
// on for the whole process, over every folder listed.
uint32_t NextAppointmentColour() {
    static uint32_t colour = 10;
    // 16777216 is 2^24, so the colour stays within 24 bits. Counting from 10, the last value given
    // is 16772010; the next, 16779010, is too large, and the sequence starts again at 30, which
    // shifts its colours from the first round's.
    if (colour >= 16777216u) colour = 30;
    const uint32_t c = colour;
    colour += 7000;
    return c;
}
}  // namespace

void FolderListing::ListFolderItems(scan::TreeItem treeItem, IItemListSink* grid, int folderImage, bool quiet,
                                    const std::wstring& /*text*/) {
    listFolderImage = folderImage;
    listQuiet = quiet;
    if (grid != nullptr) {
        listView = grid;
        if (parser_.tree != nullptr) listFolderText = parser_.tree->GetText(treeItem);
        if (!quiet) grid->Clear();
    }
    const long row = parser_.folderTable.FindTreeItem(treeItem);
    if (row < 0) return;
    store::PstStore& st = parser_.store;
    ForEachFolderItem(parser_, parser_.folderTable.nid[static_cast<size_t>(row)], [&](const FolderItem& it) {
        if (st.Stopped()) return;
        uint64_t offset = 0, size = 0;
        if (!st.FindBlock(it.bidData, offset, size)) return;
        // ForEachFolderItem does not catch what its step throws for the node index's items, so the
        // catch here keeps a damaged one from ending the listing.
        try {
            AddListRow(offset, size, it.bidData, it.bidSub, it.nid, it.lost);
        } catch (const std::exception&) {
        }
    });
}

bool FolderListing::AddListRow(uint64_t offset, uint64_t size, uint64_t bidData, uint64_t bidSub, uint64_t nid,
                            bool lost) {
    store::PstStore& st = parser_.store;
    // Checked before the read, so a damaged block entry cannot ask for an oversized read or one
    // that starts past the end of the file.
    if (size > store::kMaxBlockSize || offset >= st.FileSize()) return false;
    const store::NodeLocation loc{offset, size, bidData, bidSub};
    store::MessageRecord m = store::ReadNodeAt(st, loc, true);
    const store::PropertyList& p = m.props;
    // A contacts folder gets cards instead of rows, so the result is false even when a card was
    // added.
    if (listFolderImage == render::kFolderImageContacts) {
        try {
            render::RenderContext ctx{st, render::TextForm::Display};
            if (listView != nullptr) listView->AddContactCard(render::RenderContact(ctx, p, bidSub));
        } catch (const std::exception&) {
        }
        return false;
    }
    const uint32_t importance = p.GetInt32(store::tag::kImportance);
    const uint32_t flags = p.GetInt32(store::tag::kMessageFlags);
    const render::ItemKind kind = render::ItemKindFromClass(p.GetString(store::tag::kMessageClass));
    const std::wstring subject = p.GetString(store::tag::kSubject, true);
    const std::wstring prefix = p.GetString(store::tag::kSubjectPrefix);
    ItemRow row;
    row.from = prepare::SenderText(p);
    row.subject = prefix + subject;
    row.date = p.GetTimeText(store::tag::kDeliveryTime);
    if (listQuiet || listView == nullptr) return false;
    row.kindImage = render::ImageIndexOf(kind);
    // A message with no sender, subject or date is dropped before it reaches the planner, so it
    // uses up no colour either.
    if (row.from.empty() && row.subject.empty() && row.date.empty()) return false;
    row.nid = nid;
    row.dataBid = bidData;
    row.subBid = bidSub;
    row.lost = lost;
    if (kind == render::ItemKind::Appointment) {
        PlannerAppointment a;
        // Named by PSETID_Appointment; a damaged map's id past 16 bits, or
        // an entry of another set, reads as nothing.
        auto named = [&](uint32_t lid) {
            uint16_t id = 0;
            return render::NamedPropertyIdInSet(st, render::kPsetidAppointment, lid, id) ? p.GetInt64(id)
                                                                                            : uint64_t{0};
        };
        a.startFileTime = named(store::lid::kAppointmentStart);
        a.endFileTime = named(store::lid::kAppointmentEnd);
        a.description = subject;
        // The location is named the same way (LID 0x8208), read as the
        // item's rendered text reads it.
        uint16_t locationId = 0;
        if (render::NamedPropertyIdInSet(st, render::kPsetidAppointment, store::lid::kLocation, locationId))
            a.location = p.GetString(locationId);
        if (const auto days = render::AllDayDatesOf(st, p, a.startFileTime, a.endFileTime)) {
            a.allDayEvent = true;
            a.firstDay = days->firstDay;
            a.endDay = days->endDay;
        }
        a.colour = NextAppointmentColour();
        listView->AddAppointment(a);
    }
    // Bit 0x10 of the message flags marks attachments and bit 0x01 a read message. Unread mail
    // gets image 0 and read mail image 1; other kinds keep the image of their kind.
    if (flags & 0x10) row.attachmentImage = 5;
    if (kind == render::ItemKind::Mail) row.kindImage = (flags & 0x01) ? 1 : 0;
    row.unread = (flags & 0x01) == 0;
    if (importance == 2) row.importanceImage = 2;
    if (importance == 0) row.importanceImage = 3;
    // Counted before the row goes in, so the layout is redone after rows 1, 31, 61 and so on, not
    // for each row.
    const size_t before = listView->RowCount();
    listView->AddRow(row);
    if (before % 30 == 0) listView->RecalculateLayout();
    return true;
}

}  // namespace export_
