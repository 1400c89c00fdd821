// The vegetation conversion tables of the World: their allocation, the change
// lists read at the world build, the first tables, and the replacement of
// tables during the generation loop.

#include "landscape/conversion_tables.h"

#include <iostream>
#include <map>
#include <sstream>

#include "app/world.h"
#include "demography/cell.h"
#include "foundations/exception.h"
#include "foundations/log.h"

namespace {

// Each entry pairs the settings key naming a list file with the messages io.readTableChangeList
// receives for it. readList throws its read message itself when the list has no entries.
const TChangeListMessages kCapacityList{
    "Veg2KFile",
    "Unable to open the dynamic conversion table Veg2K file. Check its name in the settings "
    "file and retry.",
    "Problems with adding K values in vector",
    "Error: the generations in the corresponding table for K are not in an increasing order!"};
const TChangeListMessages kFrictionList{
    "Veg2FFile",
    "Unable to open the dynamic conversion table Veg2F file. Check its name in the settings "
    "file and retry.",
    "Problems with adding F values in vector",
    "Error: the generations in the corresponding table for F are not in an increasing order!"};
// Read only when its key exists. It is the one list allowed a count of 0, and no change step ever
// applies it.
const TChangeListMessages kMigrationList{
    "Veg2mFile",
    "Unable to open the dynamic conversion table Veg2m file. Check its name in the settings "
    "file and retry.",
    "Problems with adding m values in vector",
    "Error: the generations in the corresponding table for m are not in an increasing order!"};
// The P2 lists are read only when NbDemePerCell > 1, and they serve layer 1.
const TChangeListMessages kCapacityListP2{
    "Veg2K_P2_File",
    "Unable to open the dynamic conversion table Veg2K file for POP2. Check its name in the "
    "settings file and retry.",
    "Problems with adding K values in vector P2",
    "Error: the generations in the corresponding table for K of P2 are not in an increasing "
    "order!"};
const TChangeListMessages kFrictionListP2{
    "Veg2F_P2_File",
    "Unable to open the dynamic conversion table Veg2F file for P2. Check its name in the "
    "settings file and retry.",
    "Problems with adding F values in vector for P2",
    "Error: the generations in the corresponding table for F of P2 are not in an increasing "
    "order!"};

// Reads the list the key names; from then on the key names the list's first table.
// The first table of a K or F list is read at the build, so such a list must
// name one: a count of 0 would leave the key empty and the table read would
// then blame a file without a name.
void readList(World& world, const TChangeListMessages& messages, TTableChangeList& list,
              bool firstTableIsRead = true) {
    const my_string listPath = world.Settings.getParameter(messages.key, true);
    world.io.readTableChangeList(listPath, messages, list);
    // The detailed text goes to the log and the console before the throw, because the exception
    // carries only the generic read message.
    if (firstTableIsRead && list.count == 0) {
        const my_string text = my_string("ERROR: the list file '") + listPath + "' named by " +
                               messages.key +
                               " has a count of 0, so it names no table; the table that "
                               "applies from the start is its first entry: give a count of 1 "
                               "or more, then one line per table (for example '0 table.txt')";
        AOS << text << std::endl;
        std::cout << text << std::endl;
        throw TException(messages.readMessage);
    }
    world.Settings[messages.key] = list.count > 0 ? list.paths.front() : my_string();
}

// Checks only that the outer vectors reach the layer; allocateVeg2K_Veg2F must have run before.
void requireLayerTables(const World& world, int layer) {
    const size_t needed = static_cast<size_t>(layer) + 1;
    if (world.tables.Veg2K.size() < needed || world.tables.Veg2F.size() < needed) {
        throw TException(
            my_string("internal error, please report: the conversion tables of a "
                      "layer are used before they are allocated"));
    }
}

// Layer 0 uses the first lists, and any other layer the P2 keys, so warnings name the key of the
// table in force.
const char* tableKey(int layer, bool friction) {
    if (friction) return layer == 0 ? kFrictionList.key : kFrictionListP2.key;
    return layer == 0 ? kCapacityList.key : kCapacityListP2.key;
}

// A due carrying-capacity change: the new table, then K of every land cell from
// its present class (a class the table has no entry for keeps its K), then the
// coast and river factors.
bool applyCapacityChange(World& world, TTableChangeList& list, const char* key, int layer) {
    requireLayerTables(world, layer);
    // The key is pointed at the new entry before the read, so later warnings and reads name the
    // table now in force.
    world.Settings[key] = list.paths[static_cast<size_t>(list.position)];
    std::vector<int>& table = world.tables.Veg2K[static_cast<size_t>(layer)];
    if (!world.io.readConversionTable_for_K(world.Settings.getParameter(key, true), world,
                                            world.Settings, table, layer)) {
        return false;
    }
    // Cells whose present class is outside 0..kMaxVegetationClass, NO_LAND among them, keep their
    // K. A class holding -1 in the table gives its cells -1, which the warning below lists.
    for (cell* land : world.grid.landCells) {
        const int vegetationClass = land->presentVegetation;
        if (vegetationClass >= 0 && vegetationClass <= kMaxVegetationClass) {
            land->states[layer].K = table[static_cast<size_t>(vegetationClass)];
        }
    }
    warnAboutLandClassesWithoutValue(world, layer, false, true);
    if (!world.SetKandFValuesForCoast(layer)) return false;
    if (!world.SetKandFValuesForRiver(layer)) return false;
    // Every failure returns before this line, so the position stays on the failed entry. That
    // entry is due only while the counter equals its generation + 1.
    ++list.position;
    return true;
}

// A due friction change: the new table, F recomputed, then the coast and river factors.
bool applyFrictionChange(World& world, TTableChangeList& list, const char* key, int layer) {
    requireLayerTables(world, layer);
    world.Settings[key] = list.paths[static_cast<size_t>(list.position)];
    std::vector<float>& table = world.tables.Veg2F[static_cast<size_t>(layer)];
    if (!world.io.readConversionTable_for_F(world.Settings.getParameter(key, true), world, table)) {
        return false;
    }
    // F is recomputed by computeInitialFNonStochastic rather than set per cell here, and no
    // missing-class warning is given on this path.
    if (!world.computeInitialFNonStochastic(layer)) return false;
    if (!world.SetKandFValuesForCoast(layer)) return false;
    if (!world.SetKandFValuesForRiver(layer)) return false;
    ++list.position;
    return true;
}

}  // namespace

void World::allocateVeg2K_Veg2F() {
    const size_t layers = static_cast<size_t>(NbDemePerCell > 1 ? 2 : 1);
    // Every entry starts at -1, the value warnAboutLandClassesWithoutValue counts as unset. Only
    // one layer is allocated, or two when NbDemePerCell > 1.
    tables.Veg2K.assign(layers, std::vector<int>(kVegetationClassCount, -1));
    tables.Veg2F.assign(layers, std::vector<float>(kVegetationClassCount, -1.0f));
}

void World::deleteVeg2K_Veg2F() {
    // Swapping with an empty temporary releases the memory, which clear() alone need not do.
    std::vector<std::vector<int>>().swap(tables.Veg2K);
    std::vector<std::vector<float>>().swap(tables.Veg2F);
}

// The tables of the previous build go, whatever number of layers it had.
void World::deleteVeg2K_Veg2F_previous() {
    deleteVeg2K_Veg2F();
}

// All lists are cleared first, so a rebuild starts from empty lists with position 1. The K list of
// layer 0 is always read, and the F lists only when their keys exist. Refusals throw, so the
// return is always 1.
int World::readTimeAndPathArrays() {
    tables.kList.clear();
    tables.fList.clear();
    tables.mList.clear();
    tables.kListP2.clear();
    tables.fListP2.clear();

    readList(*this, kCapacityList, tables.kList);
    if (Settings.parameterExists(kFrictionList.key)) readList(*this, kFrictionList, tables.fList);
    if (Settings.parameterExists(kMigrationList.key)) {
        readList(*this, kMigrationList, tables.mList, false);
    }
    if (NbDemePerCell > 1) {
        readList(*this, kCapacityListP2, tables.kListP2);
        if (Settings.parameterExists(kFrictionListP2.key)) {
            readList(*this, kFrictionListP2, tables.fListP2);
        }
    }
    return 1;
}

int World::ReadConversionTables() {
    const int layers = NbDemePerCell > 1 ? 2 : 1;
    // Checking the last layer also covers the lower one, since the outer size must exceed its
    // index.
    requireLayerTables(*this, layers - 1);
    // Every read is attempted, even after one has failed, so that all the
    // faulty tables are reported at once.
    int allRead = io.readConversionTable_for_K(Settings.getParameter(kCapacityList.key, true),
                                               *this, Settings, tables.Veg2K[0], 0);
    if (Settings.parameterExists(kFrictionList.key)) {
        allRead &= io.readConversionTable_for_F(Settings.getParameter(kFrictionList.key, true),
                                                *this, tables.Veg2F[0]);
    }
    if (layers > 1) {
        allRead &= io.readConversionTable_for_K(Settings.getParameter(kCapacityListP2.key, true),
                                                *this, Settings, tables.Veg2K[1], 1);
        if (Settings.parameterExists(kFrictionListP2.key)) {
            allRead &= io.readConversionTable_for_F(
                Settings.getParameter(kFrictionListP2.key, true), *this, tables.Veg2F[1]);
        }
    }
    // Nonzero only when every attempted read returned nonzero, because the results are combined
    // with bitwise and.
    return allRead;
}

// The migration list never makes a change due, and the P2 lists count only with more than one
// layer.
bool World::conversionTableChangeDue(int generationCounter) const {
    return tables.kList.isDueAt(generationCounter) || tables.fList.isDueAt(generationCounter) ||
           (NbDemePerCell > 1 && (tables.kListP2.isDueAt(generationCounter) ||
                                  tables.fListP2.isDueAt(generationCounter)));
}

// Due changes run in the order K0, F0, K1, F1. The first failure returns 0 and leaves the later
// due changes of this step unapplied. An entry of generation 10 applies when the counter is 11.
int World::ApplyConversionTableChanges(const int& generationCounter) {
    if (tables.kList.isDueAt(generationCounter) &&
        !applyCapacityChange(*this, tables.kList, kCapacityList.key, 0)) {
        return 0;
    }
    if (tables.fList.isDueAt(generationCounter) &&
        !applyFrictionChange(*this, tables.fList, kFrictionList.key, 0)) {
        return 0;
    }
    if (NbDemePerCell > 1) {
        if (tables.kListP2.isDueAt(generationCounter) &&
            !applyCapacityChange(*this, tables.kListP2, kCapacityListP2.key, 1)) {
            return 0;
        }
        if (tables.fListP2.isDueAt(generationCounter) &&
            !applyFrictionChange(*this, tables.fListP2, kFrictionListP2.key, 1)) {
            return 0;
        }
    }
    return 1;
}

// Position 1 makes entry 0 the starting table again and lets entries 1 onward replay in a new
// simulation.
void World::ResetConversionTablePositions() {
    tables.resetPositions();
}

void warnAboutLandClassesWithoutValue(World& world, int layer, bool friction, bool presentClass) {
    const size_t at = static_cast<size_t>(layer);
    // Without allocated tables for the layer there is nothing to compare, so no warning is given.
    if (layer < 0 || at >= world.tables.Veg2K.size() || at >= world.tables.Veg2F.size()) return;
    // Class -> number of land cells of that class left without a value.
    std::map<int, int> missing;
    for (const cell* land : world.grid.landCells) {
        const int vegetationClass =
            presentClass ? land->presentVegetation : world.vegetationClassOf(*land);
        // Classes outside the table range, such as NO_LAND, are not counted.
        if (vegetationClass < 0 || vegetationClass > kMaxVegetationClass) continue;
        const size_t index = static_cast<size_t>(vegetationClass);
        const bool unset =
            friction ? world.tables.Veg2F[at][index] == -1.0f : world.tables.Veg2K[at][index] == -1;
        if (unset) ++missing[vegetationClass];
    }
    if (missing.empty()) return;

    // The std::map lists classes in increasing order. With 23 missing classes, the first 20 are
    // listed, then ", and 3 more".
    constexpr int kListed = 20;
    const char* key = tableKey(layer, friction);
    // The glacial map is named only when the build class is used and Settings.lgmVegetation is
    // set; otherwise the present map is named.
    const char* mapKey =
        !presentClass && world.Settings.lgmVegetation ? "LGMVegetationFile" : "PresVegetationFile";
    std::ostringstream text;
    text << "WARNING: the " << (friction ? "friction" : "carrying-capacity") << " table '"
         << world.Settings.getParameter(key, false) << "' (" << key << ", layer " << layer
         << ") gives no value to the vegetation class" << (missing.size() > 1 ? "es " : " ");
    int listed = 0;
    for (const auto& [vegetationClass, cells] : missing) {
        if (listed == kListed) {
            text << ", and " << missing.size() - kListed << " more";
            break;
        }
        text << (listed > 0 ? ", " : "") << vegetationClass << " (" << cells << " land cell"
             << (cells > 1 ? "s" : "") << ")";
        ++listed;
    }
    text << " of the map '" << world.Settings.getParameter(mapKey, false) << "' (" << mapKey
         << "): those cells keep " << (friction ? "F" : "K")
         << " = -1. Add a line 'class value name' for each of these classes to the table.";
    AOS << text.str() << std::endl;
    std::cout << text.str() << std::endl;
}
