// The catalogue texts a language rightly shares with English (its own word for the thing, or a
// folder's own name), each with its reason; every other translation must differ from English.
export const SAME_AS_ENGLISH = {
  es: { audioMode: 'Spanish "audio"', errorLine: 'Spanish "error"' },
  fr: {
    audioMode: 'French "audio"', imageMode: 'French "image"', editorFormatLabel: 'French "format"',
    editorVolume: 'French "volume"',
  },
  pl: { editorFormatLabel: 'Polish "format"' },
  de: {
    audioMode: 'German "Audio"', videoMode: 'German "Video"', editorFormatLabel: 'German "Format"',
  },
  pt: { editorVolume: 'Portuguese "volume"' },
};
