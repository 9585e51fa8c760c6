#pragma once
#include "games/scopa/scopa_family.h"

namespace qz {

// Scopa (code 2) and Scopa scoperta (code 3): four cards to the table and
// three to each player, then five more batches of three.
class ScopaEngine : public ScopaFamilyEngine {
public:
    using ScopaFamilyEngine::ScopaFamilyEngine;

    // Card image k on the face-down stack.
    QPoint stack_spot(int index) const;

protected:
    void lay_out_deal(const QString &seed) override;
    void deal_card(int index, int position, const QString &place) override;
    void deal_next_batch() override;
    int plays_per_batch() const override { return 6; }
    int batches() const override { return 6; }
    QPoint my_pile_glide(int n, int j1, int j2) const override { return {428 - n - j1, 234 - n - j2}; }
    int my_pile_rest_dy() const override { return 130; }
    QPoint my_sweep_spot(int s) const override { return {455 - 15 * s, 290}; }
    int hint_number() const override { return 1; }

private:
    void deal_three(int base);
};

} // namespace qz
