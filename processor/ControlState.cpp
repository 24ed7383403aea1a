/*
 * Keeps the mailbox's loop tables from allocating or rehashing while edits pass through. The
 * constructor reserves room for the tables, reset empties them into the node recyclers, and swap
 * trades the tables together with their recyclers, so each mailbox's saved nodes move along with
 * it.
 */
#include "ControlState.h"

#include <utility>

namespace kelo
{

ControlMailbox::ControlMailbox()
{
    // With room for 64 records reserved, inserting up to that many never rehashes.
    loopEdits.reserve (loopTableReserve);
    loopRemovals.reserve (loopTableReserve);
    replacement.loops.reserve (loopTableReserve);
}

bool ControlMailbox::hasPending() const noexcept
{
    // A non-empty edit or removal table counts as pending, even though it has no flag of its own.
    return replacementPending || selectionPending || globalsPending
        || ! loopEdits.empty() || ! loopRemovals.empty();
}

void ControlMailbox::reset()
{
    selectionPending = false;
    selection.reset();
    globalsPending = false;
    globals = GlobalSettings {};
    // The emptied nodes are kept by the recyclers for later posts instead of being freed.
    recordNodes.clear (loopEdits);
    keyNodes.clear (loopRemovals);
    replacementPending = false;
    replacement.selectedLoop.reset();
    replacement.globals = GlobalSettings {};
    recordNodes.clear (replacement.loops);
}

void ControlMailbox::swap (ControlMailbox& other) noexcept
{
    using std::swap;
    swap (selectionPending, other.selectionPending);
    swap (selection, other.selection);

    // The global blocks are a few kilobytes each and only mean something
    // while pending: skip them otherwise, this runs under the mailbox lock.
    if (globalsPending || other.globalsPending)
        swap (globals, other.globals);
    swap (globalsPending, other.globalsPending);

    // Swapping unordered containers only exchanges their internals, so the tables trade places at
    // a constant cost whatever their size.
    loopEdits.swap (other.loopEdits);
    loopRemovals.swap (other.loopRemovals);

    if (replacementPending || other.replacementPending)
    {
        swap (replacement.selectedLoop, other.replacement.selectedLoop);
        swap (replacement.globals, other.replacement.globals);
    }
    swap (replacementPending, other.replacementPending);
    replacement.loops.swap (other.replacement.loops);
    // The recyclers move with the tables, so each mailbox keeps the nodes that its own tables gave
    // up.
    recordNodes.swap (other.recordNodes);
    keyNodes.swap (other.keyNodes);
}

} // namespace kelo
