#pragma once
// Adding the recorded sound to a finished AVI export.
//
// The video-only AVI and the intermediate .wav (integer PCM) are remuxed into a temporary file
// in the AVI's folder: the video packets are copied unchanged, an audio stream in the .wav's
// format is added, led by silence as long as the preamble pages (so the first recorded sample
// plays with the first picture after them; silence is 0x80 for 8-bit samples, else 0, in
// whole blocks of the block align), followed by the recorded samples in 100 ms packets in
// time order with the video. Only when the file is complete does it replace the AVI, and only
// then is the .wav deleted; on any failure both stay as they were and the status says why.
#include <atomic>
#include <string>

#include "engine/audio/wave_file_audio_provider.h"

// One merge: what it reads (written by the main dialog before the thread starts) and what it
// reports (written by the merge before the callback).
struct AudioExportParams {
    std::wstring aviPath;    // the finished video-only AVI (CAviCreator::GetOutputPath)
    std::wstring wavPath;    // the export-mode provider's .wav
    float frameRate = 0;     // CAviCreator::GetFrameRate
    int preambleFrames = 0;  // CAviCreator::GetPreambleFrameCount
    ExportStatusCallback callback = nullptr;
    void* userData = nullptr;

    std::atomic<bool> done{false}; // set just before the callback
    bool succeeded = false;
    std::wstring status; // "Done!" or the reason the sound could not be added
};

// The merge thread's procedure: AddAudioToAvi, then 0.
unsigned AudioExportThread(AudioExportParams* params);
// Runs the merge on the calling thread, sets the results and calls the callback.
void AddAudioToAvi(AudioExportParams* params);
