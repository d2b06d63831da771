#pragma once
// The WebGPU names callers use, over the processor device.
#include "gpu/device.h"
#include "gpu/kernel.h"

namespace tarn::wgpu {

using gpu::cpu::BindGroup;
using gpu::cpu::BindGroupEntry;
using gpu::cpu::Buffer;
using gpu::cpu::BufferDescriptor;
using gpu::cpu::CommandBuffer;
using gpu::cpu::CommandEncoder;
using gpu::cpu::ComputePassEncoder;
using gpu::cpu::ComputePipeline;
using gpu::cpu::ComputePipelineDescriptor;
using gpu::cpu::Device;
using gpu::cpu::Extent3D;
using gpu::cpu::Limits;
using gpu::cpu::MapAsyncStatus;
using gpu::cpu::Origin3D;
using gpu::cpu::Queue;
using gpu::cpu::TexelCopyBufferInfo;
using gpu::cpu::TexelCopyBufferLayout;
using gpu::cpu::TexelCopyTextureInfo;
using gpu::cpu::Texture;
using gpu::cpu::TextureDescriptor;
using gpu::cpu::TextureFormat;
using gpu::cpu::TextureView;
namespace TextureUsage = gpu::cpu::TextureUsage;
namespace BufferUsage = gpu::cpu::BufferUsage;
namespace MapMode = gpu::cpu::MapMode;

} // namespace tarn::wgpu
