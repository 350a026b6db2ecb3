// The catalogue texts a language rightly shares with English (its own word for the thing, or a
// folder's own name), each with its reason; every other translation must differ from English.
export const SAME_AS_ENGLISH = {
  es: {
    audioMode: 'Spanish "audio"', errorLine: 'Spanish "error"', cutterModeEditor: 'Spanish "editor"',
    cutterModeDrops: 'the DJ loan word "drops"', dropsJobTitle: 'the DJ loan word "drops"',
  },
  fr: {
    audioMode: 'French "audio"', imageMode: 'French "image"', editorFormatLabel: 'French "format"',
    editorVolume: 'French "volume"', cutterModeDrops: 'the DJ loan word "drops"', dropsJobTitle: 'the DJ loan word "drops"',
  },
  pl: { editorFormatLabel: 'Polish "format"', dropsFolder: 'Polish "folder"' },
  de: {
    audioMode: 'German "Audio"', videoMode: 'German "Video"', editorFormatLabel: 'German "Format"',
    cutterModeEditor: 'German "Editor"',
    cutterModeDrops: 'the DJ loan word "drops"', dropsJobTitle: 'the DJ loan word "drops"',
  },
  pt: {
    editorVolume: 'Portuguese "volume"',
    cutterModeEditor: 'Portuguese "editor"', cutterModeDrops: 'the DJ loan word "drops"', dropsJobTitle: 'the DJ loan word "drops"',
  },
};
