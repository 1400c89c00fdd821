// The demography's side of the history: sizing it for the land cells before
// the first generation, and storing the initial densities of a layer.

#include "app/settings.h"
#include "app/world.h"
#include "demography/cell.h"
#include "history/state_db.h"
#include "foundations/log.h"
#include "landscape/world_grid.h"

int World::BuildDB() {
    if (history == nullptr) history = new StateDB(this, 1001, 500, nrows, ncols);
    history->createEntries(grid.landCells, NbDemePerCell);
    const int endTime = Settings.getIntParameter("EndTime", true);
    return history->AllocateTimeStoFull(endTime);
}

int World::AddInitialDensitiesToDB(const int& layer) {
    const int t = cell::_Current_time;
    if (history == nullptr || layer < 0 || layer >= history->layers() || t < 0 ||
        t > history->endTime()) {
        AOS << "ERROR{World::AddInitialDensitiesToDB}: no history for layer " << layer
            << " at generation " << t << "\n";
        return 0;
    }
    bool modelRead = false;
    for (int r = 0; r < grid.nrows; ++r) {
        for (int col = 0; col < grid.ncols; ++col) {
            cell* c = grid.at(r, col);
            if (c == nullptr) continue;
            if (!modelRead) {  // read once: its value does not change what is stored
                Settings.getIntParameter("ChosenDemographicModel", true);
                modelRead = true;
            }
            StateOfDemes& entry = *c->history;
            entry.column = c->column;
            entry.row = c->row;
            entry.states(layer).N().AddFast(c->states[layer]._N_POP, t);
            history->setMigrationRArrive(t, c, layer, 0, 0, 0, 0);
            for (int other = 0; other < history->layers(); ++other) {
                if (other != layer) entry.set_migrBetweenDemes(layer, other, 0, t);
            }
        }
    }
    return 1;
}
