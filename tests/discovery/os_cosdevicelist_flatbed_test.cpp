// Pairing an ADF scanner with its accessory flatbed through the lists folder: taking a free flatbed, keeping
// one that serves another scanner, freeing it when the scanner goes, and names from shared files kept in the folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "os_coscfg.h"
#include "os_cosdevicelist.h"
#include "os_cosfile.h"
#include "os_cosdevicelist_fixture.h"
#include "os_test_peer.h"
#include "os_test_sandbox.h"

namespace {

// The configuration carries both halves of a pair: the ADF entry that the scanner service handles,
// and the flatbed entry. The flatbeds element at the end names the model folder whose lists and
// pairing files are looked at.
const std::string kAdfConfig =
    "<deviceconfig><common><devdevicelist><devicelist>"
    "<device><group>models</group><devicetype>adf</devicetype><model><![CDATA[Pair Adf]]></model>"
    "<qescannerservice>true</qescannerservice><usb><vid>0x1209</vid><pid>0x0009</pid></usb></device>"
    "<device><group>flatbed</group><devicetype>flatbedaccessory</devicetype>"
    "<model><![CDATA[Pair Flat]]></model><usb><vid>0x1209</vid><pid>0x000a</pid></usb></device>"
    "</devicelist></devdevicelist></common>"
    "<flatbeds><flatbed><modeldir>vtx_pairflat</modeldir></flatbed></flatbeds></deviceconfig>";

std::string PathOf(EOSPATH id, const char* model = nullptr)
{
    char path[512] = {};
    COsCfg::GetPath(path, sizeof path, id, model != nullptr ? "XMODELDIRX" : nullptr, model);
    return path;
}

// Builds a model library that can be read for its resources: a copy of a small ELF program gets
// the configuration as an extra section. Any step that fails gives false.
bool InstallModel(const char* model, const std::string& config)
{
    const std::string library = PathOf(OS_PATH_READABLE_FILE_XMODELDIRX_DEVICEDLL, model);
    const std::string folder = library.substr(0, library.rfind('/'));
    const std::string work = std::string("/tmp/pair-") + model;
    if (std::system(("mkdir -p " + folder + " " + work + " && cp /bin/true " + library).c_str()) != 0)
        return false;
    // The stream is a temporary, so the file is closed and complete before the packer reads it.
    std::ofstream(work + "/DEVICECONFIG") << config;
    const std::string pack = "python3 " + vtxtest::SourceDir() + "/cmake/vtx_resource_pack.py " + work +
                             "/block DEVICECONFIG=" + work + "/DEVICECONFIG";
    // With no output name, objcopy rewrites the library in place. The section is not marked for
    // loading, so it is only found by reading the file.
    const std::string add = "objcopy --add-section .vtxvtxvtx=" + work +
                            "/block --set-section-flags .vtxvtxvtx=contents,readonly " + library;
    // The block must exist before it can be added; a failed packing skips the second command.
    return std::system(pack.c_str()) == 0 && std::system(add.c_str()) == 0;
}

// Runs the pairing against an installed model and real files. The model names its flatbed, the
// flatbed's list tells whether one is attached, and two small files record the pair: one named
// after the flatbed with the ending adf, one named after the scanner with the ending flatbed.
class DeviceListFlatbed : public vtxlisttest::ServicesTest
{
protected:
    void SetUp() override
    {
        ServicesTest::SetUp();
        ASSERT_TRUE(InstallModel("vtx_pairadf", kAdfConfig));
        m_lists = PathOf(OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_LISTS);
        // The tests write straight into this folder, so it has to exist first.
        COsFile::Create(m_lists.c_str());
    }

    std::string File(const std::string& name) const { return m_lists + "/" + name; }

    // The ADF model's list with one scanner in it; the flatbed's own list says whether it is attached.
    void AdfAttached(bool flatbedAttached)
    {
        // This list must be on disk before the call below, which is handed only the text of the
        // ADF's list.
        vtxtest::WriteText(File("vtx_pairflat.pnp.list"),
                           flatbedAttached ? "<devicelist>\n<device>\n</device>\n</devicelist>\n"
                                           : "<devicelist>\n</devicelist>\n");
        const std::string text = "<devicelist>\n<device>\n<devicetype>adf</devicetype>\n</device>\n</devicelist>\n";
        COsDeviceList::ManageAccessoryFlatbed(text.c_str(), "vtx_pairadf.pnp.list",
                                              File("vtx_pairadf.pnp.list").c_str());
    }

    std::string m_lists;
};

TEST_F(DeviceListFlatbed, AnAttachedFreeFlatbedIsPairedAndFreedWhenTheScannerGoes)
{
    AdfAttached(false);
    EXPECT_FALSE(COsFile::Exists(File("vtx_pairflat.adf").c_str()));

    AdfAttached(true);
    const std::string adf = vtxtest::ReadText(File("vtx_pairflat.adf"));
    const std::string flatbed = vtxtest::ReadText(File("vtx_pairadf.flatbed"));
    EXPECT_NE(adf.find("<modeldir>vtx_pairadf</modeldir></adf>"), std::string::npos) << adf;
    // Searching backwards from position 0 can match only at the start, so this is a test for how
    // the text begins.
    EXPECT_EQ(adf.rfind("<adf><pid>", 0), 0u) << adf;
    EXPECT_NE(flatbed.find("<modeldir>vtx_pairflat</modeldir></flatbed>"), std::string::npos) << flatbed;

    // The scanner's list becomes empty: its pairing, its events and the flatbed's pairing go.
    vtxtest::WriteText(File("vtx_pairadf.events"), "{}");
    // A list without any device entry is the sign that the scanner has gone.
    const std::string empty = "<devicelist>\n</devicelist>\n";
    COsDeviceList::ManageAccessoryFlatbed(empty.c_str(), "vtx_pairadf.pnp.list", File("vtx_pairadf.pnp.list").c_str());
    for (const char* gone : {"vtx_pairadf.flatbed", "vtx_pairflat.adf", "vtx_pairadf.events"})
        EXPECT_FALSE(COsFile::Exists(File(gone).c_str())) << gone;
}

TEST_F(DeviceListFlatbed, AFlatbedServingAnotherScannerStaysWithIt)
{
    const std::string taken = "<adf><pid>1</pid><modeldir>vtx_other</modeldir></adf>";
    vtxtest::WriteText(File("vtx_pairflat.adf"), taken);
    // The flatbed is attached but its pairing file names another model, so that file must stay as
    // it was, byte for byte, and this scanner must get no pairing file.
    AdfAttached(true);
    EXPECT_EQ(vtxtest::ReadText(File("vtx_pairflat.adf")), taken);
    EXPECT_FALSE(COsFile::Exists(File("vtx_pairadf.flatbed").c_str()));
}

TEST_F(DeviceListFlatbed, FolderNamesFromSharedFilesStayInTheListsFolder)
{
    // A pairing file naming a folder outside: the name becomes one harmless file name.
    const std::string outside = m_lists + "/../../victim.adf";
    // This is the file that the model folder named below would reach if it were joined to the
    // lists folder as it stands, with the ending adf.
    vtxtest::WriteText(outside, "keep");
    vtxtest::WriteText(File("vtx_pairadf.flatbed"), "<flatbed><pid>1</pid><modeldir>../../victim</modeldir></flatbed>");
    const std::string empty = "<devicelist>\n</devicelist>\n";
    COsDeviceList::ManageAccessoryFlatbed(empty.c_str(), "vtx_pairadf.pnp.list", File("vtx_pairadf.pnp.list").c_str());
    EXPECT_EQ(vtxtest::ReadText(outside), "keep");
    // The scanner's own pairing file still goes, even though the folder it names leads to no
    // flatbed.
    EXPECT_FALSE(COsFile::Exists(File("vtx_pairadf.flatbed").c_str()));
}

} // namespace
