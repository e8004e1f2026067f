// save and restore of the state extension. Each band gain is one property: a 32-bit atom:Int
// in Q17 (0x20000 = 1.0), as plugin.ini's GainA1..GainA3 hold them, under the keys
// urn:plivox:bandride:gainLow, :gainMiddle and :gainHigh. The keys are mapped through the
// host's urid:map; a host that offers none can neither save nor restore.
// Threads: save on any thread, also while run goes on (it reads only the published gains);
// restore on the instantiation thread, never while run goes on.
#include "lv2_state.h"

#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>
#include <string.h>

#include "lv2_instance.h"

namespace {

constexpr const char* gainKeys[bandCount] = {
    "urn:plivox:bandride:gainLow",
    "urn:plivox:bandride:gainMiddle",
    "urn:plivox:bandride:gainHigh",
};

LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state,
                      uint32_t, const LV2_Feature* const*) {
  const BandrideInstance* self = static_cast<const BandrideInstance*>(handle);
  LV2_URID_Map* map = self->map;
  if (map == nullptr) return LV2_STATE_ERR_NO_FEATURE;
  int32_t gains[bandCount];
  readGains(self->published, gains);
  const LV2_URID intType = map->map(map->handle, LV2_ATOM__Int);
  for (int band = 0; band < bandCount; ++band) {
    LV2_State_Status status =
        store(state, map->map(map->handle, gainKeys[band]), &gains[band], sizeof gains[band],
              intType, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    if (status != LV2_STATE_SUCCESS) return status;
  }
  return LV2_STATE_SUCCESS;
}

// A gain that is missing (a host resets a plug-in with an empty state) or not a 32-bit
// atom:Int becomes the fresh instance's 2.0; as plugin.ini's are, a stored gain below 1.0 is
// read as 1.0 and one above what the riders can reach as the highest they can reach.
LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                         LV2_State_Handle state, uint32_t, const LV2_Feature* const*) {
  BandrideInstance* self = static_cast<BandrideInstance*>(handle);
  LV2_URID_Map* map = self->map;
  if (map == nullptr) return LV2_STATE_ERR_NO_FEATURE;
  const LV2_URID intType = map->map(map->handle, LV2_ATOM__Int);
  LV2_State_Status result = LV2_STATE_SUCCESS;
  int32_t gains[bandCount];
  for (int band = 0; band < bandCount; ++band) {
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const void* value = retrieve(state, map->map(map->handle, gainKeys[band]), &size, &type, &flags);
    gains[band] = unlearntBandGain;
    if (value == nullptr) continue;
    if (type != intType || size != sizeof(int32_t)) {
      result = LV2_STATE_ERR_BAD_TYPE;
      continue;
    }
    int32_t gain;
    memcpy(&gain, value, sizeof gain);
    gains[band] = boundedBandGain(gain);
  }
  for (int band = 0; band < bandCount; ++band)
    self->leveller->bandGain[band].store(gains[band], std::memory_order_relaxed);
  publishGains(self->published, gains);
  return result;
}

}  // namespace

const LV2_State_Interface bandrideStateInterface = {save, restore};
