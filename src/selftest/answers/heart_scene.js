// How the heart pumps blood, shown on the heart model of the "heart" pack.
// Needs that pack: tw.model('heart') fails the scene without it.
tw.title('How the heart pumps blood');
const heart = tw.model('heart', { label: 'Heart' });

// A vessel's far end: the vertex of its geometry farthest from the heart's centre.
const middle = tw.center('heart');
function tip(id) {
  let best = null;
  let far = -1;
  tw.get(id).updateWorldMatrix(true, true);
  tw.get(id).traverse((object) => {
    const position = object.geometry && object.geometry.attributes.position;
    if (!position) return;
    const v = new THREE.Vector3();
    for (let i = 0; i < position.count; i += 7) {
      v.fromBufferAttribute(position, i).applyMatrix4(object.matrixWorld);
      const d = v.distanceTo(middle);
      if (d > far) {
        far = d;
        best = v.clone();
      }
    }
  });
  return best || tw.center(id);
}
const c = (id) => tw.center(id);
const RA = c('right_atrium');
const LA = c('left_atrium');
const RV = c('right_ventricle');
const LV = c('left_ventricle');
const BLUE = '#4f8fe8';
const RED = '#ff5a4f';

tw.flow('fromUpperBody', { points: [tip('superior_vena_cava'), c('superior_vena_cava'), RA], color: BLUE, label: 'From the upper body', shown: false });
tw.flow('fromLowerBody', { points: [tip('inferior_vena_cava'), c('inferior_vena_cava'), RA], color: BLUE, label: 'From the lower body', shown: false });
tw.flow('toLungs', { points: [RV, c('pulmonary_valve'), c('pulmonary_trunk'), tip('pulmonary_trunk')], color: BLUE, label: 'To the lungs', shown: false });
tw.flow('fromLungs', { points: [tip('pulmonary_veins'), c('pulmonary_veins'), LA], color: RED, label: 'From the lungs', shown: false });
tw.flow('fromLungs2', { points: [c('pulmonary_veins'), LA.clone().add(new THREE.Vector3(0, -0.2, 0)), LA], color: RED, shown: false });
tw.flow('toBody', { points: [LV, c('aortic_valve'), c('aorta'), tip('aorta')], color: RED, label: 'To the body', shown: false });
tw.flow('lungLoop', { points: [RV, c('pulmonary_trunk'), tip('pulmonary_trunk')], color: BLUE, label: 'To the lungs', shown: false });
tw.flow('bodyLoop', { points: [LV, c('aorta'), tip('aorta')], color: RED, label: 'To the body', shown: false });

// A heartbeat: the atria squeeze first, the ventricles 0.22 of a beat later.
const BEAT = 1.1;
const squeeze = (phase) => {
  const p = ((phase % 1) + 1) % 1;
  return p < 0.3 ? 1 - 0.03 * Math.sin((p / 0.3) * Math.PI) : 1;
};
const rest = {};
for (const id of ['right_atrium', 'left_atrium', 'right_ventricle', 'left_ventricle'])
  rest[id] = tw.get(id).scale.clone();
tw.animate((time) => {
  const beat = time / BEAT;
  for (const id of ['right_atrium', 'left_atrium'])
    tw.get(id).scale.copy(rest[id]).multiplyScalar(squeeze(beat));
  for (const id of ['right_ventricle', 'left_ventricle'])
    tw.get(id).scale.copy(rest[id]).multiplyScalar(squeeze(beat - 0.22));
});

const IN_BLUE = ['fromUpperBody', 'fromLowerBody'];
tw.step({ title: 'The heart', caption: 'Two pumps side by side, beating together about once a second.', focus: ['heart'], view: 'iso' });
tw.step({ title: 'Used blood comes back', caption: 'Blood low in oxygen returns from the body into the right atrium.', focus: ['right_atrium'], labels: ['superior_vena_cava', 'inferior_vena_cava', 'right_atrium'], show: IN_BLUE, view: 'front' });
tw.step({ title: 'Right side: to the lungs', caption: 'The right ventricle pushes it through the pulmonary trunk to pick up oxygen.', focus: ['right_ventricle', 'pulmonary_trunk'], labels: ['right_ventricle', 'pulmonary_trunk'], show: ['toLungs'], hide: IN_BLUE, view: 'front' });
tw.step({ title: 'Fresh blood returns', caption: 'Blood full of oxygen comes back from the lungs into the left atrium.', focus: ['left_atrium'], labels: ['pulmonary_veins', 'left_atrium'], show: ['fromLungs', 'fromLungs2'], hide: ['toLungs'], view: 'side' });
tw.step({ title: 'Left side: to the whole body', caption: 'The thick left ventricle sends it out through the aorta.', focus: ['left_ventricle', 'aorta'], labels: ['left_ventricle', 'aorta'], show: ['toBody'], hide: ['fromLungs', 'fromLungs2'], view: 'front' });
tw.step({ title: 'The heart feeds itself', caption: 'The coronary arteries branch off the aorta and feed the heart muscle.', focus: ['left_coronary_artery', 'right_coronary_artery'], labels: ['left_coronary_artery', 'right_coronary_artery'], hide: ['toBody'], view: 'front' });
tw.step({ title: 'Inside: four one-way valves', caption: 'Valves open one way only, so blood never flows back.', focus: ['tricuspid_valve', 'mitral_valve'], labels: ['tricuspid_valve', 'mitral_valve', 'pulmonary_valve', 'aortic_valve'], xray: ['right_ventricle', 'left_ventricle', 'right_atrium', 'left_atrium'], view: 'iso' });
tw.step({ title: 'Two loops, one beat', caption: 'Each beat sends blood to the lungs and to the body at the same time.', focus: ['heart'], show: ['lungLoop', 'bodyLoop'], view: 'iso' });
