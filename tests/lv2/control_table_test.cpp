// bandride.ttl against the leveller's table of choices (leveller_choices.h), through lilv as a
// host reads it: each choice's control, in both plug-ins, has one scale point per choice with
// the table's value and label, its default at the built-in choice, its range from the first
// choice to the last.
#include <lilv/lilv.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "lv2_ports.h"
#include "leveller_choices.h"

namespace {

TEST(Lv2ControlTable, EachChoiceControlHasTheTablesPointsDefaultAndRange) {
  std::string bundles = BANDRIDE_LV2_BINARY;
  bundles.erase(bundles.rfind("/bandride.lv2/"));
  setenv("LV2_PATH", bundles.c_str(), 1);
  LilvWorld* world = lilv_world_new();
  lilv_world_load_all(world);
  for (const char* pluginUri : {BANDRIDE_LV2_URI_STEREO, BANDRIDE_LV2_URI_MONO}) {
    LilvNode* uri = lilv_new_uri(world, pluginUri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    lilv_node_free(uri);
    ASSERT_NE(plugin, nullptr) << pluginUri;
    for (const LevellerChoiceGroup* group : {&rangeChoices, &speedChoices, &bassChoices}) {
      SCOPED_TRACE(std::string(pluginUri) + " " + group->portSymbol);
      LilvNode* symbol = lilv_new_string(world, group->portSymbol);
      const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, symbol);
      lilv_node_free(symbol);
      ASSERT_NE(port, nullptr);

      LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
      lilv_port_get_range(plugin, port, &def, &min, &max);
      ASSERT_TRUE(def && min && max);
      EXPECT_EQ(lilv_node_as_float(def), group->rows[group->builtIn - 1].portValue);
      EXPECT_EQ(lilv_node_as_float(min), group->rows[0].portValue);
      EXPECT_EQ(lilv_node_as_float(max), group->rows[group->count - 1].portValue);
      lilv_node_free(def);
      lilv_node_free(min);
      lilv_node_free(max);

      LilvScalePoints* points = lilv_port_get_scale_points(plugin, port);
      ASSERT_NE(points, nullptr);
      EXPECT_EQ(lilv_scale_points_size(points), unsigned(group->count));
      for (int32_t i = 0; i < group->count; ++i) {
        const LevellerChoiceRow& row = group->rows[i];
        bool found = false;
        LILV_FOREACH (scale_points, it, points) {
          const LilvScalePoint* point = lilv_scale_points_get(points, it);
          if (lilv_node_as_float(lilv_scale_point_get_value(point)) != row.portValue) continue;
          found = true;
          EXPECT_STREQ(lilv_node_as_string(lilv_scale_point_get_label(point)), row.portLabel);
        }
        EXPECT_TRUE(found) << "no scale point " << row.portValue;
      }
      lilv_scale_points_free(points);
    }
  }
  lilv_world_free(world);
}

}  // namespace
