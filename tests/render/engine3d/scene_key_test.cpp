#include "render/engine3d/scene_doc.h"
#include "render/engine3d/scene_key.h"

#include "test_json.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tarn::render {
namespace {

// The reader's default scene with every optional part of the document
// present: texture maps, a matte, and objects of each type.
q3d::Scene fullScene() {
  q3d::Scene scene;
  defaultScene(scene);
  q3d::Material& m = scene.materials.at(0);
  m.baseColorTex = "tarn:card:1:1";
  m.metalRoughTex = "mr";
  m.normalTex = "n";
  m.occlusionTex = "o";
  m.emissiveTex = "e";
  m.roughnessTex = "r";
  m.metallicTex = "m";
  m.matteTex = "tarn:card:2:1";
  m.matteXf[5] = 0.5f;
  scene.matSlots.at(3).custom = m;
  q3d::Object card;
  card.type = 3;
  card.modelMaterials = {2, 5};
  scene.objects.push_back(card);
  return scene;
}

// Every value of the document changed in turn (numbers moved, flags flipped,
// texts lengthened) and read back: whenever the change survives in the
// scene's document, the digest changes too, so no value of the document
// escapes the reuse key.
TEST(Engine3dSceneKey, EveryValueOfTheDocumentMovesTheDigest) {
  const q3d::Scene scene = fullScene();
  const std::string text = writeSceneDoc(scene, false);
  const std::uint64_t digest = sceneDocDigest(scene);
  const nlohmann::json doc = testing::parseJson(text);
  int checked = 0;
  std::function<void(const nlohmann::json&, const nlohmann::json::json_pointer&)> visit =
      [&](const nlohmann::json& node, const nlohmann::json::json_pointer& at) {
        if (node.is_object()) {
          for (auto it = node.begin(); it != node.end(); ++it)
            visit(it.value(), at / it.key());
          return;
        }
        if (node.is_array()) {
          for (std::size_t k = 0; k < node.size(); ++k)
            visit(node[k], at / k);
          return;
        }
        nlohmann::json changed = doc;
        nlohmann::json& leaf = changed[at];
        if (leaf.is_boolean())
          leaf = !leaf.get<bool>();
        else if (leaf.is_number_integer())
          leaf = leaf.get<std::int64_t>() + 1;
        else if (leaf.is_number())
          leaf = leaf.get<double>() * 2 + 0.375;
        else if (leaf.is_string())
          leaf = leaf.get<std::string>() + "x";
        else
          return;
        q3d::Scene moved;
        ASSERT_TRUE(readSceneDoc(changed.dump(), moved)) << at.to_string();
        if (writeSceneDoc(moved, false) == text) return; // the reader dropped the change
        ++checked;
        EXPECT_NE(sceneDocDigest(moved), digest) << at.to_string();
      };
  visit(doc, nlohmann::json::json_pointer{});
  // The scene's document has well over a thousand values.
  EXPECT_GT(checked, 1000);
}

TEST(Engine3dSceneKey, EqualDocumentsGiveEqualDigests) {
  const q3d::Scene scene = fullScene();
  q3d::Scene copy = scene;
  EXPECT_EQ(sceneDocDigest(copy), sceneDocDigest(scene));
  q3d::Scene read;
  ASSERT_TRUE(readSceneDoc(writeSceneDoc(scene, false), read));
  EXPECT_EQ(sceneDocDigest(read), sceneDocDigest(scene));
  // What the document leaves out (meshes, matrices) leaves the digest alone.
  copy.objects[0].matrix.m[12] = 4;
  copy.camera.camToWorld.m[13] = 2;
  EXPECT_EQ(sceneDocDigest(copy), sceneDocDigest(scene));
}

TEST(Engine3dSceneKey, NeighbouringTextsCannotTradeCharacters) {
  q3d::Scene a = fullScene(), b = fullScene();
  a.objects[0].text.text = "AB";
  a.objects[0].text.font = "C";
  b.objects[0].text.text = "A";
  b.objects[0].text.font = "BC";
  EXPECT_NE(sceneDocDigest(a), sceneDocDigest(b));
  a.objects[0].text.text = "12345678x";
  b.objects[0].text.text = "12345678y";
  EXPECT_NE(sceneDocDigest(a), sceneDocDigest(b));
}

} // namespace
} // namespace tarn::render
