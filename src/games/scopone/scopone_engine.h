#pragma once
#include "games/scopa/scopa_family.h"

namespace qz {

// Scopone (code 4): an empty table and ten cards each, sorted, in two
// halves of twenty plays.
class ScoponeEngine : public ScopaFamilyEngine {
public:
    using ScopaFamilyEngine::ScopaFamilyEngine;

protected:
    void lay_out_deal(const QString &seed) override;
    void deal_card(int index, int position, const QString &place) override;
    void deal_next_batch() override;
    int plays_per_batch() const override { return 20; }
    int batches() const override { return 2; }
    QPoint my_pile_glide(int n, int j1, int j2) const override { return {428 - n - j1, 130 - n - j2}; }
    int my_pile_rest_dy() const override { return -56; }
    QPoint my_sweep_spot(int s) const override { return {455 - 15 * s, 0}; }
    int hint_number() const override { return 2; }

private:
    void sort_hand(int first, int last);
    void deal_ten(int base);
};

} // namespace qz
