// Switching a view of a document with several pages to another page of its source's
// page index: the source reads from the page, the page's geometry and palette become the
// document's, and a page of another size lays the image window out again.
#pragma once

namespace krpls::engine {
struct PageEntry;
}

namespace krpls::view {

struct View;

// page is an entry of the view's document's source page index. Errors of the operator
// file are not reported: the palette reading ends and the document palette is used.
void LoadViewPage(View* view, engine::PageEntry* page);

// The index of page in the source's page index (0 for the first), or -1.
[[nodiscard]] int PageNumberOf(const View* view, const engine::PageEntry* page);

}  // namespace krpls::view
