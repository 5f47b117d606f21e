// The built-in samples `play_sample` plays on the card.
export const SAMPLES: readonly { name: string; title: string }[] = [
  { name: 'f35', title: 'How the F-35B hovers' },
  { name: 'deltoid', title: 'Muscles of the shoulder' },
  { name: 'tensors', title: 'Tensors and targets' },
];

// After a sample call ends, every sample button stays disabled this long, so a double press
// plays once.
export const SAMPLE_COOLDOWN_MS = 600;
