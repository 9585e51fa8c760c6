#pragma once
// What assistive technology reads off the table: the table itself, one
// list per place (my hand, the opponent's, the table cards, the stock, the
// piles), a card per card image and the turned trump, named in Italian.
#include <functional>

class QAccessibleEvent;
class QAccessibleInterface;
class QObject;

namespace qz {

class TableView;

// Lets Qt's accessibility find the table's own interface; idempotent.
void install_table_accessibility();

// The interface of card image `index` (1..40) on `view`; null when there is
// no such card.
QAccessibleInterface *table_card_interface(TableView *view, int index);

// Who else hears what assistive technology is told (tests listen here:
// Qt passes nothing on while no assistive technology is active).
using AccessListener = std::function<void(QAccessibleEvent *event)>;

// Tells assistive technology, and `also`.
void tell(QAccessibleEvent *event, const AccessListener &also);
// Tells that the text (the name) of `object` changed.
void tell_text_changed(QObject *object, const AccessListener &also);

} // namespace qz
