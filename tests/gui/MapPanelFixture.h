#pragma once
// MapPanelFixture: the two MIDI map panels in a shown test frame, on the application's MidiSystem
// with the in-process ports of the test (inputs "Pad" and "Keys", output "Synth" unless a test
// asks for others), and helpers to build and read the map trees.

#include "app/RondelApp.h"
#include "mapping/MidiTreeData.h"
#include "mapping/PanelMidiInput.h"
#include "mapping/PanelMidiOutput.h"
#include "midi/MidiDevice.h"
#include "midi/MidiSystem.h"
#include "tests/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <wx/sizer.h>

#include <memory>
#include <string>
#include <vector>

namespace rondel::test {

class MapPanelFixture : public ::testing::Test {
  protected:
    // startPanels: builds both panels, then scripts the ports and enumerates them (the panels
    // must listen before enumerate), then, with handleNotices, handles the queued device notices.
    void startPanels(const std::vector<std::string>& inputs = {"Pad", "Keys"},
                     const std::vector<std::string>& outputs = {"Synth"}, bool handleNotices = true)
    {
        m_frame = std::make_unique<TestFrame>(wxSize(300, 600));
        m_input = new PanelMidiInput(m_frame->get(), system(), *wxGetApp().config());
        m_output = new PanelMidiOutput(m_frame->get(), system());
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(m_input, 1, wxEXPAND);
        sizer->Add(m_output, 1, wxEXPAND);
        m_frame->get()->SetSizer(sizer);
        m_frame->get()->Layout();
        resetMidi(inputs, outputs);
        if (handleNotices)
            processPendingEvents();
    }

    void TearDown() override
    {
        m_frame.reset();
        resetMidi({}, {});
    }

    MidiSystem& system() { return wxGetApp().midiSystem(); }
    std::shared_ptr<MidiDevice> inputDevice(unsigned index) { return system().input(index); }
    std::shared_ptr<MidiDevice> outputDevice(unsigned index) { return system().output(index); }

    // addItem: an item with data (channel, device) and controller number below parent.
    static wxTreeItemId addItem(wxTreeCtrl& tree, const wxTreeItemId& parent, const wxString& label, int channel,
                                int controller, std::shared_ptr<MidiDevice> device)
    {
        auto* data = new MidiTreeData(channel, std::move(device));
        data->controllerNumber = controller;
        return tree.AppendItem(parent, label, -1, -1, data);
    }

    static std::vector<wxTreeItemId> children(const wxTreeCtrl& tree, const wxTreeItemId& parent)
    {
        std::vector<wxTreeItemId> items;
        wxTreeItemIdValue cookie;
        for (auto item = tree.GetFirstChild(parent, cookie); item.IsOk(); item = tree.GetNextChild(parent, cookie))
            items.push_back(item);
        return items;
    }

    static std::vector<std::string> labels(const wxTreeCtrl& tree, const wxTreeItemId& parent)
    {
        std::vector<std::string> texts;
        for (const auto& item : children(tree, parent))
            texts.push_back(tree.GetItemText(item).utf8_string());
        return texts;
    }

    // childLabelled: the first child of parent with that label, or an unset id.
    static wxTreeItemId childLabelled(const wxTreeCtrl& tree, const wxTreeItemId& parent, const wxString& label)
    {
        for (const auto& item : children(tree, parent))
            if (tree.GetItemText(item) == label)
                return item;
        return {};
    }

    // mapText: a branch as text, "label[channel/stored,controller,dev]" per item (",dev" when it
    // has a device) with its children in braces, so a test compares a whole map at once.
    static std::string mapText(const wxTreeCtrl& tree, const wxTreeItemId& parent)
    {
        std::string text;
        for (const auto& item : children(tree, parent)) {
            text += tree.GetItemText(item).utf8_string();
            if (const MidiTreeData* data = MidiTreeData::of(tree, item))
                text += "[" + std::to_string(data->channelNumber) + "/" + std::to_string(data->storedChannelNumber) +
                        "," + std::to_string(data->controllerNumber) + (data->device ? ",dev" : "") + "]";
            if (tree.ItemHasChildren(item))
                text += "{" + mapText(tree, item) + "}";
            text += ";";
        }
        return text;
    }

    std::unique_ptr<TestFrame> m_frame;
    PanelMidiInput* m_input = nullptr;
    PanelMidiOutput* m_output = nullptr;
};

} // namespace rondel::test
