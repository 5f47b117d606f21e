// A scene for the 3D stage that the tests and the stage benchmark run: two gears in mesh, three
// steps, no ready-made models.
#pragma once

#include <string_view>

namespace tw_test {

constexpr std::string_view kGearsScene = R"JS(
tw.title('Two gears');
const gear = (r, color) => new THREE.Mesh(new THREE.CylinderGeometry(r, r, 0.4, 40), tw.mat('metal', { color }));
const small = gear(0.8, '#4a90d9');
const big = gear(1.6, '#e0b23c');
small.position.x = -1.3;
big.position.x = 1.2;
small.rotation.x = big.rotation.x = Math.PI / 2;
tw.part('small', small, { label: 'Driver gear' });
tw.part('big', big, { label: 'Driven gear' });
tw.animate((time, dt) => { small.rotation.y += dt * 2; big.rotation.y -= dt; });
tw.step({ title: 'Two gears in mesh', caption: 'The small gear pushes the big one.', focus: ['small', 'big'], view: 'front' });
tw.step({ title: 'The small gear drives', caption: 'It has half the teeth.', focus: ['small'], labels: ['small'] });
tw.step({ title: 'Slower, but stronger', caption: 'Half the speed, twice the force.', labels: ['small', 'big'], view: 'iso' });
)JS";

}  // namespace tw_test
